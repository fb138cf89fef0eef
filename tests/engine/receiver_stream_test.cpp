// Receiver stream control through the exports, with the simulated devices and
// the real codecs: what each failing start returns, logs and undoes, the stop
// lines, the decoded-audio sink and the ring report, and what a stop and a
// restart keep. The winport clock stands still unless a test moves it, so the
// loudspeaker plays exactly what a test lets it play.
#include "engine/receiver_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/orvane.h"
#include "codec/codec_container.h"
#include "components/component_classes.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"
#include "winport/user.h"

namespace {

// Devices are found by this text: the default simulated world has a loudspeaker of this name, and
// SpeakerOutputOf looks its recording up by the same name. kNoName must match none of that world's
// devices.
wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
wchar_t kNoName[] = L"No Such Device";
const int kVideoRecord = 0;        // codec control only tests it for null
// 320 samples in 20 ms is 16000 a second. At two bytes a sample the cell is 640 bytes, the size
// the start test expects for codec 1.
constexpr int kCellSamples = 320;  // one 20 ms G.722 render cell

// A block of exactly `samples` samples on the heap, so that reading past it
// is caught by the address sanitizer.
std::unique_ptr<short[]> Block(size_t samples, short value) {
    // A count of zero still allocates one element, so the empty block has a real pointer and is
    // told apart from the null block, which means something else to the sink.
    auto block = std::make_unique<short[]>(samples ? samples : 1);
    for (size_t i = 0; i < samples; ++i) block[i] = value;
    return block;
}

// rfind with position 0 can match only at the very start of a line. A prefix also takes in longer
// names: "Orvane_startReceiverStream" collects the lines of the Dual export too. Log order is
// kept, so callers can compare whole sequences.
std::vector<std::string> LinesStartingWith(const hostdb::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// Reads the shared canceller's user count under the lock that guards it. A started render holds
// one share and a microphone capture may hold another.
int CancellerUsers() {
    EnterCriticalSection(&g_SpeexProcessorLock);
    int users = g_SpeexProcessorUsers;
    LeaveCriticalSection(&g_SpeexProcessorLock);
    return users;
}

// Runs each test between a full module start and a full teardown. The code under test keeps its
// state in globals, so whatever a test changes there must be undone in TearDown or it leaks into
// the next test.
class ReceiverStream : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();  // statically linked: no load hook ran
        // Goes in before any device exists, so that everything started below runs on the still
        // clock. TearDown takes it out last, because the clock is a member and the global pointer
        // must not outlive the fixture.
        winport::SetClock(&clock_);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        winport::sim::SetWorld(winport::sim::DefaultWorld());
        winport::sim::ResetSpeakerOutputs();
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        main_window_ = winport::CreateHostWindow(320, 180);
        sub_window_ = winport::CreateHostWindow(160, 90);
        // Codec 1 at 64000 bits a second gives 64000 / 8 / 50 = 160 bytes for 20 ms, which is why
        // tests hand over units of 160 bytes.
        audio_.codec = 1;
        audio_.bitRate = 64000;
    }
    void TearDown() override {
        // The loudspeaker test and all three parts of the receiver are stopped whatever the test
        // did, since a failed assertion may have left them running. The results are not checked:
        // often there is nothing left to stop.
        StopAudioTest();
        Orvane_stopReceiverStreamDual(1, 1, 1);
        Orvane_uninit();
        StopDevCtl();
        // Tests end muted or at volumes such as 35 and 50. These globals outlive the fixture, so
        // the next test would otherwise begin with them.
        g_SpeakersMuted = 0;
        g_SpeakersVolume = 100;
        // Cleared before the windows are destroyed, so that no later decoder open picks up a dead
        // handle.
        g_PendingRenderWindow = nullptr;
        g_PendingRenderWindowSub = nullptr;
        winport::DestroyHostWindow(main_window_);
        winport::DestroyHostWindow(sub_window_);
        CoUninitialize();
        winport::SetClock(nullptr);
    }
    // With no render in place even a name that matches no device is accepted and stored; the
    // failure then shows only when a start tries to bind it. A fatal assertion in here ends this
    // helper, not the calling test.
    static void ChooseSpeaker(wchar_t* name) {
        DeviceSource speaker{0, name, nullptr};
        ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);
    }
    // The loudspeaker test's ring render, left in place and silent.
    static CAudioRender* RingRender() {
        // Names the working loudspeaker itself instead of using the stored choice, so it succeeds
        // even after kNoName was chosen. The returned pointer belongs to the module; tests use it
        // only to see whether the render is still the same one.
        DeviceSource speaker{0, kSpeakerName, nullptr};
        EXPECT_EQ(StartAudioTestEx(&speaker, 0), 0);
        StopAudioTest();
        return g_AudioRender;
    }
    static std::vector<int16_t> Played() { return winport::sim::SpeakerOutputOf(kSpeakerName)->RecordedSamples(); }
    static int Queued() {
        // Starting from -1 makes a report that writes nothing fail the checks. A render must be in
        // place, because the export returns -1 without one. The count is in cells, out of a ring
        // of six.
        int queued = -1, capacity = -1;
        EXPECT_EQ(Orvane_getAudioBuffer(&queued, &capacity), 0);
        EXPECT_EQ(capacity, 6);
        return queued;
    }

    // Playback advances only through AdvanceMs: 20 ms plays one cell of 320 samples, 60 ms plays
    // three.
    winport::ManualClock clock_;
    // As a member it is built before SetUp and destroyed after TearDown, so the module starts and
    // stops within its lifetime.
    ScopedWorkDir dir_;
    HWND main_window_ = nullptr;
    HWND sub_window_ = nullptr;
    // The caller's record is also an output: a start with audio writes its decodedSink, which the
    // tests read back.
    AudioCodecParams audio_{};
};

// ---- failing starts
// ---------------------------------------------------------------

struct StartFailure {
    // The defaults describe a start with nothing wrong, and each row changes only what should
    // break. The rows use designated initializers, which must follow the order of declaration, so
    // moving a field here breaks the table.
    const char* name = "";
    bool dual = false;
    int result = 0;
    std::vector<std::string> lines;  // the start's own lines, in order
    bool nullAudio = false, nullVideo = false, nullSub = false;
    bool notReady = false;
    bool mainWindow = true, subWindow = true;
    int codec = 1;
    // kNoName is stored without complaint and makes the start fail late, at the binding step,
    // after the decoders have opened.
    wchar_t* storedSpeaker = kSpeakerName;
    bool captureHoldsCanceller = false;
    // True from the audio decoder step on: the sink is written even when opening that decoder
    // fails, and it is not taken back. Failures before that step leave it null.
    bool sinkWritten = false;  // the record's decodedSink after the failure
    // False only for the binding failures. By then the old render has been closed for its
    // replacement, so g_AudioRender ends null instead of going back to the old one.
    bool ringRenderKept = true;
    int usersAfter = 0;
};

class StartFailureTest : public ReceiverStream, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ReturnsLogsAndUndoes) {
    const StartFailure& c = GetParam();
    // The choice comes before any render exists. Once a call's render is in place, an unknown name
    // is refused with -5 and not stored, and the binding failure could not be set up.
    ChooseSpeaker(c.storedSpeaker);
    CAudioRender* ring = RingRender();
    ASSERT_NE(ring, nullptr);
    if (c.captureHoldsCanceller) {  // as a running sender's microphone capture
                                    // does
        DeviceCont_createEchoCanceller(640, 16000);
        // Stands for a second holder of the shared canceller. The failing start may give back only
        // its own share, so the count must end at 1 with the canceller still alive.
        EnterCriticalSection(&g_SpeexProcessorLock);
        ++g_SpeexProcessorUsers;
        LeaveCriticalSection(&g_SpeexProcessorLock);
    }
    // A missing parent window is what makes the matching video decoder fail to open; codec 3 in
    // the next lines does the same for the audio decoder.
    if (c.mainWindow) SetRenderWindowParent(main_window_);
    if (c.subWindow) SetRenderWindowParentSub(sub_window_);
    // SetUp has already initialised the module, so the token is cleared by hand to reach the
    // refusal.
    if (c.notReady) g_ReadyToken = 0;
    audio_.codec = c.codec;
    // Only the argument becomes null. audio_ itself stays readable, so the sink check below works
    // for these rows as well.
    AudioCodecParams* audio = c.nullAudio ? nullptr : &audio_;
    const void* video = c.nullVideo ? nullptr : &kVideoRecord;
    const void* sub = c.nullSub ? nullptr : &kVideoRecord;

    // Opened after all the preparation, so the compared lines come from this one start.
    hostdb::LogCapture log;
    int result = c.dual
                     ? Orvane_startReceiverStreamDual(1, audio, 1, const_cast<void*>(video), 1, const_cast<void*>(sub))
                     : Orvane_startReceiverStream(1, audio, 1, const_cast<void*>(video));
    EXPECT_EQ(result, c.result);
    // Compares the whole list, so a missing, extra or reordered line fails too.
    EXPECT_EQ(LinesStartingWith(log, "Orvane_startReceiverStream"), c.lines);

    // Holds for late failures as well: in DualAudioDecoder both video decoders have already
    // opened, and the start must close them again before it returns -3.
    EXPECT_EQ(gp_H264DecoderControl, nullptr);
    EXPECT_EQ(gp_H264DecoderControlSub, nullptr);
    EXPECT_EQ(gp_AudioDecoderControl, nullptr);
    EXPECT_EQ(audio_.decodedSink, c.sinkWritten ? DeviceCont_renderDecodedAudio : nullptr);
    EXPECT_EQ(g_AudioRender, c.ringRenderKept ? ring : nullptr);
    EXPECT_EQ(CancellerUsers(), c.usersAfter);
    // The canceller must exist exactly as long as someone holds a share.
    EXPECT_EQ(g_SpeexProcessor != nullptr, c.usersAfter > 0);
}

const std::string S = "Orvane_startReceiverStream";
const std::string D = "Orvane_startReceiverStreamDual";

// The rows follow the steps of a start: arguments, readiness, main and sub video decoder (all -1),
// audio decoder (-3), loudspeaker binding (-5). The single start logs only its failure, while the
// dual start also logs each step that succeeded before it, so a late dual failure has several
// lines. The bracketed numbers are part of the compared text.
INSTANTIATE_TEST_SUITE_P(
    Table, StartFailureTest,
    ::testing::Values(
        StartFailure{.name = "NullAudio", .result = -1, .lines = {S + "[L.1325] argument error."}, .nullAudio = true},
        StartFailure{.name = "NullVideo", .result = -1, .lines = {S + "[L.1325] argument error."}, .nullVideo = true},
        StartFailure{.name = "DualNullAudio",
                     .dual = true,
                     .result = -1,
                     .lines = {D + "[L.1441] argument error."},
                     .nullAudio = true},
        StartFailure{.name = "DualNullSub",
                     .dual = true,
                     .result = -1,
                     .lines = {D + "[L.1441] argument error."},
                     .nullSub = true},
        StartFailure{
            .name = "NotReady", .result = -1, .lines = {S + "[L.1329] Orvane is not ready."}, .notReady = true},
        StartFailure{.name = "DualNotReady",
                     .dual = true,
                     .result = -1,
                     .lines = {D + "[L.1445] Orvane is not ready."},
                     .notReady = true},
        StartFailure{.name = "MainDecoder",
                     .result = -1,
                     .lines = {S + "[L.1335] CodecCont_openVideoDecoder failed."},
                     .mainWindow = false},
        StartFailure{.name = "DualMainDecoder",
                     .dual = true,
                     .result = -1,
                     .lines = {D + "[L.1451] CodecCont_openVideoDecoder failed."},
                     .mainWindow = false},
        StartFailure{.name = "DualSubDecoder",
                     .dual = true,
                     .result = -1,
                     .lines = {D + "[L.1454] CodecCont_openVideoDecoder succeeded.",
                               D + "[L.1461] CodecCont_openVideoDecoderSub failed."},
                     .subWindow = false},
        StartFailure{.name = "AudioDecoder",
                     .result = -3,
                     .lines = {S + "[L.1345] CodecCont_openAudioDecoder failed."},
                     .codec = 3,
                     .sinkWritten = true},
        StartFailure{.name = "DualAudioDecoder",
                     .dual = true,
                     .result = -3,
                     .lines = {D + "[L.1454] CodecCont_openVideoDecoder succeeded.",
                               D + "[L.1464] CodecCont_openVideoDecoderSub succeeded.",
                               D + "[L.1473] CodecCont_openAudioDecoder failed."},
                     .codec = 3,
                     .sinkWritten = true},
        StartFailure{.name = "SpeakerNotBound",
                     .result = -5,
                     .lines = {S + "[L.1381] g_AudioRender->SetDeviceSource failed."},
                     .storedSpeaker = kNoName,
                     .sinkWritten = true,
                     .ringRenderKept = false},
        StartFailure{.name = "SpeakerNotBoundKeepsTheCaptureShare",
                     .result = -5,
                     .lines = {S + "[L.1381] g_AudioRender->SetDeviceSource failed."},
                     .storedSpeaker = kNoName,
                     .captureHoldsCanceller = true,
                     .sinkWritten = true,
                     .ringRenderKept = false,
                     .usersAfter = 1},
        StartFailure{.name = "DualSpeakerNotBound",
                     .dual = true,
                     .result = -5,
                     .lines = {D + "[L.1454] CodecCont_openVideoDecoder succeeded.",
                               D + "[L.1464] CodecCont_openVideoDecoderSub succeeded.",
                               D + "[L.1476] CodecCont_openAudioDecoder succeeded.",
                               D + "[L.1480] DeviceCont_closeAudioRender succeeded.",
                               D + "[L.1511] g_AudioRender->SetDeviceSource failed."},
                     .storedSpeaker = kNoName,
                     .sinkWritten = true,
                     .ringRenderKept = false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- starting
// -------------------------------------------------------------------------

TEST_F(ReceiverStream, StartReplacesTheRingRenderAndPlaysAtTheStoredVolume) {
    // The cell holds 20 ms of 16-bit samples: 640 bytes are 320 samples, or 16 kHz, and 1280 bytes
    // are 640 samples, or 32 kHz. The encoded units are 64000 / 8 / 50 = 160 and 48000 / 8 / 50 =
    // 120 bytes.
    const struct { int codec, bitRate, cellBytes; } codecs[] = {{1, 64000, 640}, {2, 48000, 1280}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.codec);
        ChooseSpeaker(kSpeakerName);
        ASSERT_EQ(SetSpeakersVolume(40), 0);
        CAudioRender* ring = RingRender();
        SetRenderWindowParent(main_window_);
        audio_.codec = c.codec;
        audio_.bitRate = c.bitRate;
        // The first round leaves the sink set in this shared record. Without the reset the second
        // round's check would pass on the old value.
        audio_.decodedSink = nullptr;
        hostdb::LogCapture log;
        ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 1, const_cast<int*>(&kVideoRecord)), 0);
        // A successful single start writes no lines of its own.
        EXPECT_TRUE(LinesStartingWith(log, S).empty());
        EXPECT_EQ(log.Count("[DevCtrl] UnMuteSpeaker called."), 1);
        EXPECT_NE(gp_H264DecoderControl, nullptr);
        EXPECT_NE(gp_AudioDecoderControl, nullptr);
        EXPECT_EQ(audio_.decodedSink, DeviceCont_renderDecodedAudio);
        ASSERT_NE(g_AudioRender, nullptr);
        EXPECT_NE(g_AudioRender, ring);
        EXPECT_TRUE(g_AudioRender->HasEchoCanceller());
        EXPECT_EQ(g_AudioRender->CellBytes(), c.cellBytes);
        EXPECT_EQ(CancellerUsers(), 1);
        int percent = -1;
        EXPECT_EQ(GetSpeakersVolume(&percent), 0);
        EXPECT_EQ(percent, 40);
        EXPECT_EQ(g_SpeakersMuted, 0);

        // Received silence fills the ring; playback starts at three cells.
        std::vector<char> unit(size_t(c.bitRate) / 8 / 50, 0);  // one 20 ms unit
        // The clock stands still here, so no cell is played and the count grows by exactly one per
        // unit.
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(Orvane_decodeAudio(unit.data(), int(unit.size())), 0);
            EXPECT_EQ(Queued(), i);
        }
        // Three cells are queued and playback has begun, so 20 ms takes one away: 3 - 1 = 2.
        clock_.AdvanceMs(20);
        EXPECT_EQ(Queued(), 2);
        // The render held the only share, so stopping the audio must also destroy the canceller.
        // It also leaves the next round without a render, as the first one began.
        Orvane_stopReceiverStream(1, 1);
        EXPECT_EQ(CancellerUsers(), 0);
        EXPECT_EQ(g_SpeexProcessor, nullptr);
    }
}

TEST_F(ReceiverStream, WithoutAudioTheRecordAndTheLoudspeakerAreLeftAlone) {
    ChooseSpeaker(kSpeakerName);
    CAudioRender* ring = RingRender();
    SetRenderWindowParent(main_window_);
    SetRenderWindowParentSub(sub_window_);
    audio_.codec = 99;  // never looked at
    // The audio flag is 0, so the record is passed but must not be used. Both windows are set,
    // which lets both video decoders open.
    ASSERT_EQ(Orvane_startReceiverStreamDual(0, &audio_, 1, const_cast<int*>(&kVideoRecord), 1,
                                             const_cast<int*>(&kVideoRecord)),
              0);
    EXPECT_NE(gp_H264DecoderControl, nullptr);
    EXPECT_NE(gp_H264DecoderControlSub, nullptr);
    EXPECT_EQ(gp_AudioDecoderControl, nullptr);
    EXPECT_EQ(audio_.decodedSink, nullptr);
    EXPECT_EQ(g_AudioRender, ring);
    EXPECT_EQ(CancellerUsers(), 0);
    Orvane_stopReceiverStreamDual(0, 1, 1);
    // An audio-only start still needs a video argument.
    hostdb::LogCapture log;
    // The pointer is tested even though the video flag is 0. That is why the audio-only starts in
    // the other tests pass kVideoRecord along with a zero flag.
    EXPECT_EQ(Orvane_startReceiverStream(1, &audio_, 0, nullptr), -1);
    EXPECT_TRUE(log.Contains(S + "[L.1325] argument error."));
}

TEST_F(ReceiverStream, WithoutStoredLoudspeakerTheRenderIsMadeMuted) {
    hostdb::LogCapture log;
    // No loudspeaker was ever chosen, and that is not an error: the start returns 0 with a muted
    // render. Only a stored name that cannot be bound gives -5.
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    ASSERT_NE(g_AudioRender, nullptr);
    EXPECT_EQ(g_SpeakersMuted, 1);
    EXPECT_EQ(log.Count("[DevCtrl] MuteSpeaker called."), 1);
    EXPECT_EQ(CancellerUsers(), 1);
    // With no device bound, a received unit reaches the render and plays nothing.
    std::vector<char> unit(160, 0);
    EXPECT_EQ(Orvane_decodeAudio(unit.data(), int(unit.size())), 0);
    EXPECT_TRUE(Played().empty());
}

// ---- stopping
// -------------------------------------------------------------------------

struct StopCase {
    // The rows fill these fields by position, so their order matters. withSub reaches only the
    // dual stop; for a single stop it stays 0 and the sub decoder is expected to remain open.
    const char* name = "";
    bool dual = false;
    int withAudio, withVideo, withSub;
    std::vector<std::string> lines;
};

class StopTest : public ReceiverStream, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, LogsEachStepAndReturnsZero) {
    const StopCase& c = GetParam();
    ChooseSpeaker(kSpeakerName);
    SetRenderWindowParent(main_window_);
    SetRenderWindowParentSub(sub_window_);
    // Everything is opened for each row, even for a single stop, so the checks show what the stop
    // closed and also what it left running.
    ASSERT_EQ(Orvane_startReceiverStreamDual(1, &audio_, 1, const_cast<int*>(&kVideoRecord), 1,
                                             const_cast<int*>(&kVideoRecord)),
              0);
    hostdb::LogCapture log;
    EXPECT_EQ(c.dual ? Orvane_stopReceiverStreamDual(c.withAudio, c.withVideo, c.withSub)
                     : Orvane_stopReceiverStream(c.withAudio, c.withVideo),
              0);
    EXPECT_EQ(LinesStartingWith(log, "Orvane_stop"), c.lines);
    EXPECT_EQ(gp_H264DecoderControl == nullptr, c.withVideo != 0);
    EXPECT_EQ(gp_H264DecoderControlSub == nullptr, c.withSub != 0);
    EXPECT_EQ(gp_AudioDecoderControl == nullptr, c.withAudio != 0);
    // The render and its canceller share go with the audio flag, together with the audio decoder.
    // A stop of video alone leaves all three in place.
    EXPECT_EQ(g_AudioRender == nullptr, c.withAudio != 0);
    EXPECT_EQ(CancellerUsers(), c.withAudio ? 0 : 1);
}

const std::string T = "Orvane_stopReceiverStream";
const std::string TD = "Orvane_stopReceiverStreamDual";

// The order of the lines fixes the order of the stop: main video, sub video, audio decoder, and
// the render last, after the decoder that feeds it. A flag of 0 leaves out its step and its lines.
// In the dual rows the "calling" and "finished" lines begin with T and the "succeeded" lines with
// TD.
INSTANTIATE_TEST_SUITE_P(Lines, StopTest,
                         ::testing::Values(StopCase{"Single",
                                                    false,
                                                    1,
                                                    1,
                                                    0,
                                                    {T + "[L.1635] CodecCont_closeVideoDecoder calling.",
                                                     T + "[L.1641] CodecCont_closeVideoDecoder succeeded (ret 0).",
                                                     T + "[L.1647] CodecCont_closeAudioDecoder calling.",
                                                     T + "[L.1653] CodecCont_closeAudioDecoder succeeded (ret 0).",
                                                     T + "[L.1657] DeviceCont_closeAudioRender calling.",
                                                     T + "[L.1659] DeviceCont_closeAudioRender finished."}},
                                           StopCase{"SingleVideoOnly",
                                                    false,
                                                    0,
                                                    1,
                                                    0,
                                                    {T + "[L.1635] CodecCont_closeVideoDecoder calling.",
                                                     T + "[L.1641] CodecCont_closeVideoDecoder succeeded (ret 0)."}},
                                           StopCase{"SingleNothing", false, 0, 0, 0, {}},
                                           StopCase{"Dual",
                                                    true,
                                                    1,
                                                    1,
                                                    1,
                                                    {T + "[L.1670] CodecCont_closeVideoDecoder calling.",
                                                     TD + "[L.1676] CodecCont_closeVideoDecoder succeede (ret 0).",
                                                     T + "[L.1682] CodecCont_closeVideoDecoderSub calling.",
                                                     TD + "[L.1688] CodecCont_closeVideoDecoderSub succeeded (ret 0).",
                                                     T + "[L.1694] CodecCont_closeAudioDecoder calling.",
                                                     TD + "[L.1700] CodecCont_closeAudioDecoder succeeded (ret 0).",
                                                     T + "[L.1704] DeviceCont_closeAudioRender calling.",
                                                     T + "[L.1706] DeviceCont_closeAudioRender finished."}},
                                           StopCase{
                                               "DualSubOnly",
                                               true,
                                               0,
                                               0,
                                               1,
                                               {T + "[L.1682] CodecCont_closeVideoDecoderSub calling.",
                                                TD + "[L.1688] CodecCont_closeVideoDecoderSub succeeded (ret 0)."}},
                                           StopCase{"DualNothing", true, 0, 0, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverStream, StopAndRestartKeepLoudspeakerChoiceVolumeAndMute) {
    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(SetSpeakersVolume(35), 0);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    ASSERT_EQ(Orvane_stopReceiverStream(1, 0), 0);
    int percent = -1;
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 35);
    // The stored choice must survive the stop, because the restart below binds from it without a
    // new choice.
    ASSERT_NE(g_SpeakersSource, nullptr);
    EXPECT_STREQ(g_SpeakersSource->name, kSpeakerName);

    // The restart binds the same loudspeaker at the same volume: it plays.
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 35);
    std::vector<char> unit(160, 0);
    // Three units are the least that starts playback; with two, nothing would be recorded.
    for (int i = 0; i < 3; ++i) Orvane_decodeAudio(unit.data(), int(unit.size()));
    clock_.AdvanceMs(20);
    // The recording runs on from SetUp, but the first start was given no audio, so this one cell
    // comes from the restart alone.
    EXPECT_EQ(Played().size(), size_t(kCellSamples));

    // Muted, the restart applies volume 0 and keeps the stored 35.
    ASSERT_EQ(MuteSpeaker(), 0);
    Orvane_stopReceiverStream(1, 0);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    EXPECT_EQ(g_SpeakersMuted, 1);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 0);
    ASSERT_EQ(UnMuteSpeaker(), 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 35);
}

// ---- the decoded-audio sink and the ring report
// ---------------------------------------------

TEST_F(ReceiverStream, ShortBlocksArePaddedWithSilenceAndEmptyOnesSkipped) {
    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    auto full = Block(kCellSamples, 1000), shortBlock = Block(100, 2000), empty = Block(0, 0),
         last = Block(kCellSamples, 3000);
    EXPECT_EQ(DeviceCont_renderDecodedAudio(full.get(), kCellSamples * 2), 0);
    // 200 bytes are 100 samples, so this cell is filled up with 220 samples of silence.
    EXPECT_EQ(DeviceCont_renderDecodedAudio(shortBlock.get(), 200), 0);
    EXPECT_EQ(DeviceCont_renderDecodedAudio(empty.get(), 0), 0);
    EXPECT_EQ(Queued(), 2);  // nothing was written for the empty block
    // The third cell does double duty: it brings the ring to the three cells that start playback,
    // and it shows that the short block's padding kept later audio on a cell boundary.
    EXPECT_EQ(DeviceCont_renderDecodedAudio(last.get(), kCellSamples * 2), 0);
    EXPECT_EQ(Queued(), 3);

    clock_.AdvanceMs(60);
    // Samples 0 to 319 are 1000, 320 to 419 are 2000, 420 to 639 stay 0 as padding, and 640 to 959
    // are 3000.
    std::vector<int16_t> expected(3 * kCellSamples, 0);
    std::fill_n(expected.begin(), kCellSamples, 1000);
    std::fill_n(expected.begin() + kCellSamples, 100, 2000);
    std::fill_n(expected.begin() + 2 * kCellSamples, kCellSamples, 3000);
    EXPECT_EQ(Played(), expected);
}

TEST_F(ReceiverStream, RefusedLoudspeakerChoiceKeepsTheCallPlaying) {
    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    DeviceSource unknown{0, kNoName, nullptr};
    // With a render bound, the choice is tried at once and refused, unlike a choice made before
    // any render exists.
    EXPECT_EQ(SetSpeakersDeviceSource(&unknown), -5);
    EXPECT_STREQ(g_SpeakersSource->name, kSpeakerName);  // nothing stored
    auto block = Block(kCellSamples, 4321);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DeviceCont_renderDecodedAudio(block.get(), kCellSamples * 2), 0);
    EXPECT_EQ(Queued(), 3);
    clock_.AdvanceMs(60);
    EXPECT_EQ(Played(), std::vector<int16_t>(3 * kCellSamples, 4321));
    int percent = -1;
    // The volume must still reach the loudspeaker that was bound before the refusal.
    EXPECT_EQ(SetSpeakersVolume(50), 0);
    EXPECT_EQ(GetSpeakersVolume(&percent), 0);
    EXPECT_EQ(percent, 50);
}

TEST_F(ReceiverStream, BlockOfSeveralFramesPlaysEveryFrame) {
    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    // Two frames and a half in one block: three cells, the last padded.
    auto block = Block(2 * kCellSamples + 100, 0);
    // Each sample carries its frame's number: 1 for samples 0 to 319, 2 for 320 to 639, 3 for the
    // last 100. A lost or swapped frame would therefore show in the recording.
    for (int i = 0; i < 2 * kCellSamples + 100; ++i) block[size_t(i)] = short(1 + i / kCellSamples);
    EXPECT_EQ(DeviceCont_renderDecodedAudio(block.get(), (2 * kCellSamples + 100) * 2), 0);
    EXPECT_EQ(Queued(), 3);
    clock_.AdvanceMs(60);
    std::vector<int16_t> expected(3 * kCellSamples, 0);
    std::fill_n(expected.begin(), kCellSamples, 1);
    std::fill_n(expected.begin() + kCellSamples, kCellSamples, 2);
    std::fill_n(expected.begin() + 2 * kCellSamples, 100, 3);
    EXPECT_EQ(Played(), expected);

    // A G.722 unit of 320 bytes is two frames: both are played.
    std::vector<char> unit(320, 0);
    // The 60 ms above emptied the ring, so the two cells counted next are this unit's: 320 / 160 =
    // 2.
    EXPECT_EQ(Orvane_decodeAudio(unit.data(), int(unit.size())), 0);
    EXPECT_EQ(Queued(), 2);
}

TEST_F(ReceiverStream, BlockIntoARingRenderStillInPlaceIsPadded) {
    // Between the audio decoder's open and the render's replacement a decoded
    // block may meet the ring render, whose one cell is far longer than a block.
    ChooseSpeaker(kSpeakerName);
    ASSERT_NE(RingRender(), nullptr);
    // Drops whatever the loudspeaker test itself played, so the comparison begins with the block
    // written next.
    winport::sim::SpeakerOutputOf(kSpeakerName)->ClearRecording();
    auto block = Block(kCellSamples, 1234);
    EXPECT_EQ(DeviceCont_renderDecodedAudio(block.get(), kCellSamples * 2), 0);
    clock_.AdvanceMs(100);  // 1200 stereo frames of the 12 kHz ring
    // 12000 frames a second for 100 ms are 1200 frames, or 2400 samples in two channels. The block
    // fills the first 320 of them and the rest must be silence, not old ring content.
    std::vector<int16_t> expected(2400, 0);
    std::fill_n(expected.begin(), kCellSamples, 1234);
    EXPECT_EQ(Played(), expected);
}

TEST_F(ReceiverStream, NullBlockOnlyChecksTheRingAndNoRenderMeansNothingIsDone) {
    auto block = Block(kCellSamples, 500);
    // No render exists yet, and both a real block and a null one are accepted with 0.
    EXPECT_EQ(DeviceCont_renderDecodedAudio(block.get(), kCellSamples * 2), 0);
    EXPECT_EQ(DeviceCont_renderDecodedAudio(nullptr, 0), 0);

    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    for (int i = 0; i < 3; ++i) DeviceCont_renderDecodedAudio(block.get(), kCellSamples * 2);
    // Two of the three cells are played, leaving one in the ring.
    clock_.AdvanceMs(40);
    EXPECT_EQ(Queued(), 1);
    // The check finds a single cell left and stops playback. That cell stays queued, and the next
    // 40 ms add nothing, so the recording ends at two cells, 640 samples.
    EXPECT_EQ(Orvane_decodeAudio(nullptr, 0),
              0);  // the host's check: the ring runs dry and stops
    EXPECT_EQ(Queued(), 1);
    clock_.AdvanceMs(40);
    EXPECT_EQ(Played().size(), size_t(2 * kCellSamples));
}

TEST_F(ReceiverStream, AudioBufferReportRefusesNullAndSaysWhenThereIsNoRender) {
    // The 7s show whether anything was written: a null argument must be refused before the other
    // output is touched.
    int queued = 7, capacity = 7;
    EXPECT_EQ(Orvane_getAudioBuffer(nullptr, &capacity), -1);
    EXPECT_EQ(Orvane_getAudioBuffer(&queued, nullptr), -1);
    EXPECT_EQ(queued, 7);
    EXPECT_EQ(capacity, 7);
    // Also -1, but here both outputs are set to 0. A caller must look at the result to tell this
    // from an empty ring, which reports 0 queued with a capacity of 6 and returns 0.
    EXPECT_EQ(Orvane_getAudioBuffer(&queued, &capacity), -1);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(capacity, 0);

    ChooseSpeaker(kSpeakerName);
    ASSERT_EQ(Orvane_startReceiverStream(1, &audio_, 0, const_cast<int*>(&kVideoRecord)), 0);
    EXPECT_EQ(Queued(), 0);
}

}  // namespace
