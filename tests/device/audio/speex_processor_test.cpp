/*
 * Drives CSpeexProcessor through its constructor, PutPlayback and ProcessCapture and checks it
 * from outside, by the lines it logs, the codes it returns and the samples it leaves behind.
 * Settings live in hostdb, shared by all the tests, so a fixture first clears them, the test then
 * sets its own, and only after that is a processor built, since construction reads them. Most
 * tests run at 16 kHz, where a 20 ms frame is 320 samples or 640 bytes. The delay FIFO tests count
 * blocks put in against frames captured, while the flag and gain tests compare output samples with
 * the input or with another run.
 */
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, const char*>>;

// Each test sees only the settings it sets.
class CleanSettings : public ::testing::Test {
protected:
    // Clearing in the constructor runs before the members of derived fixtures are built and before
    // the test body. Nothing is cleared afterwards, so a test's settings stay in place until the
    // next fixture is constructed.
    CleanSettings() { hostdb::ClearAllSettings(); }
};

// Takes the parameter through WithParamInterface because CleanSettings already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
template <typename Param>
class CleanSettingsWithParam : public CleanSettings, public ::testing::WithParamInterface<Param> {};

// Call it before constructing the processor: the settings are not passed as an argument, and the
// lines that report them are logged during construction.
void Apply(const Settings& settings) {
    for (const auto& [key, value] : settings) hostdb::SetSetting(key, value);
}

// The same seed and sigma give the same samples on each call, so runs can be compared; values
// beyond the 16-bit range are clamped by ToSample.
std::vector<short> Noise(size_t samples, double sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> value(0.0, sigma);
    std::vector<short> out(samples);
    for (short& s : out) s = echo_scene::ToSample(value(random));
    return out;
}

// ---- settings ---------------------------------------------------------------

struct SettingsCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters, digits or underscores.
    const char* name;
    int rate;  // 0 stands for a constructor given zeros
    Settings settings;
    std::vector<const char*> logged;
    // Short fragments are enough here, to rule out a whole kind of message whatever its numbers.
    std::vector<const char*> notLogged;
};

class SpeexSettingsTest : public CleanSettingsWithParam<SettingsCase> {};

// The processor is only constructed, with no audio passed through, so each line checked comes from
// its constructor. The log capture therefore has to exist before the processor does.
TEST_P(SpeexSettingsTest, ReadsLimitsAndLogs) {
    const SettingsCase& c = GetParam();
    Apply(c.settings);
    hostdb::LogCapture log;
    // The division comes first and drops the remainder: 44100 gives 44 * 20 = 880 samples, not
    // 882. A rate of 0 makes the frame and block arguments zero as well.
    int frame = c.rate / 1000 * 20;
    CSpeexProcessor processor(kSpeexEchoCancel, frame, frame * 10, c.rate);
    for (const char* line : c.logged) EXPECT_TRUE(log.Contains(line)) << line;
    for (const char* line : c.notLogged) EXPECT_FALSE(log.Contains(line)) << line;
}

// In blocks of 20 ms this is a FIFO of 20 with reading held back until 10 are queued, the numbers
// the FIFO tests below count with.
const char* kDefaultFifo = "[ECHO_CANCEL] DelayBufferSize = 400ms, Read Delay = 200ms";
const char* kNoReset = "[ECHO_CANCEL] Reset doesn't work";

INSTANTIATE_TEST_SUITE_P(
    Keys, SpeexSettingsTest,
    ::testing::Values(
        SettingsCase{"Defaults", 16000, {}, {kDefaultFifo, kNoReset}, {"filter length", "async", "NOISE_SUPPRESS"}},
        SettingsCase{"FifoBelowOneFrame", 16000, {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "10"}},
                     {"[ECHO_CANCEL] don't use delay buffer"}, {"DelayBufferSize"}},
        SettingsCase{"FifoCappedAt50", 16000, {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "2000"}},
                     {"[ECHO_CANCEL] DelayBufferSize = 1000ms, Read Delay = 200ms"}, {}},
        SettingsCase{"NegativeFifoIsOneCell", 16000, {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "-100"}},
                     {"[ECHO_CANCEL] DelayBufferSize = 20ms, Read Delay = 20ms"}, {}},
        SettingsCase{"ReadDelayAtLeastOne", 16000, {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", "0"}},
                     {"[ECHO_CANCEL] DelayBufferSize = 400ms, Read Delay = 20ms"}, {}},
        SettingsCase{"ReadDelayLoweredToFifo", 16000,
                     {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "100"},
                      {"//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", "400"}},
                     {"[ECHO_CANCEL] DelayBufferSize = 100ms, Read Delay = 100ms"}, {}},
        SettingsCase{"ResetWithoutThreshold", 16000, {{"//Speex/ECHO_CANCEL_RESET_PARAM", "1"}}, {kNoReset},
                     {"Reset works"}},
        SettingsCase{"ResetWithThreshold", 16000,
                     {{"//Speex/ECHO_CANCEL_RESET_PARAM", "1"}, {"//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "400"}},
                     {"[ECHO_CANCEL] Reset works when over/underflow(400ms)"}, {kNoReset}},
        SettingsCase{"ResetThresholdBelowOneFrame", 16000,
                     {{"//Speex/ECHO_CANCEL_RESET_PARAM", "1"}, {"//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "19"}},
                     {kNoReset}, {}},
        SettingsCase{"FilterLength16k", 16000, {{"//Speex/ECHO_CANCEL_FILTER_LENGTH", "250"}},
                     {"[ECHO_CANCEL] filter length is 250ms(3840 samples),frame length is 320 samples"}, {}},
        SettingsCase{"FilterLength32k", 32000, {{"//Speex/ECHO_CANCEL_FILTER_LENGTH", "400"}},
                     {"[ECHO_CANCEL] filter length is 400ms(12800 samples),frame length is 640 samples"}, {}},
        SettingsCase{"FilterLength44k", 44100, {{"//Speex/ECHO_CANCEL_FILTER_LENGTH", "400"}},
                     {"[ECHO_CANCEL] filter length is 400ms(17600 samples),frame length is 880 samples"}, {}},
        SettingsCase{"ZeroArgumentsGive16k", 0, {{"//Speex/ECHO_CANCEL_FILTER_LENGTH", "400"}},
                     {"[ECHO_CANCEL] filter length is 400ms(6400 samples),frame length is 320 samples"}, {}},
        SettingsCase{"FilterBelowOneFrameKeepsDefault", 32000, {{"//Speex/ECHO_CANCEL_FILTER_LENGTH", "10"}},
                     {"[ECHO_CANCEL] filter length is 10ms(12800 samples),frame length is 640 samples"}, {}},
        SettingsCase{"AsyncAndNoise", 16000,
                     {{"//Speex/ECHO_CANCEL_ASYNC_API", "2"}, {"//Speex/NOISE_SUPPRESS_DB", "-30"}},
                     {"[ECHO_CANCEL] echo cancel async api flag is 2", "[NOISE_SUPPRESS]noise suppress value is -30"},
                     {}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// ---- delay FIFO: prefill, overflow, underflow, resets -----------------------

// A processor at 16 kHz whose capture and render are driven frame by frame.
class SpeexFifoTest : public CleanSettings {
protected:
    // Drops the lines logged during construction, so the tests can compare the whole log with what
    // playing and capturing produced.
    void Build(const Settings& settings) {
        Apply(settings);
        processor = std::make_unique<CSpeexProcessor>(kSpeexEchoCancel, 320, 3200, 16000);
        log.Clear();
    }
    // Each block is exactly one frame, 640 bytes; a block of another length would not be taken as
    // reference and the counts would be wrong.
    void Play(int blocks) {
        for (int i = 0; i < blocks; ++i) processor->PutPlayback(cell.data(), block.data(), 640);
    }
    // The same frame is processed in place over and over, so its content drifts from the initial
    // zeros; these tests look only at the log.
    void Capture(int frames) {
        for (int i = 0; i < frames; ++i) processor->ProcessCapture(frame.data(), 640);
    }

    // Declared before the processor, so it is destroyed after it.
    hostdb::LogCapture log;
    std::unique_ptr<CSpeexProcessor> processor;
    std::vector<short> block = Noise(320, 1000.0, 5);
    std::vector<short> cell = std::vector<short>(320);
    std::vector<short> frame = std::vector<short>(320);
};

struct PrefillCase {
    Settings settings;
    // Counted in blocks of 20 ms: a 100 ms delay is 5.
    int readDelay;
    const char* startLine;
};

class SpeexPrefillTest : public SpeexFifoTest, public ::testing::WithParamInterface<PrefillCase> {};

// Playing and capturing alternate, so this also shows that a capture during the prefill takes
// nothing from the queue: otherwise the depth would never grow past one and reading would not
// start at the expected block.
TEST_P(SpeexPrefillTest, CaptureStartsReadingOnceReadDelayBlocksAreQueued) {
    Build(GetParam().settings);
    for (int i = 1; i < GetParam().readDelay; ++i) {
        Play(1);
        Capture(1);
    }
    EXPECT_EQ(log.Count("Start to read"), 0);
    Play(1);
    Capture(1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{GetParam().startLine});
}

INSTANTIATE_TEST_SUITE_P(
    ReadDelays, SpeexPrefillTest,
    ::testing::Values(PrefillCase{{}, 10, "[ECHO_CANCEL] Start to read from delay buffer(10 frames,200ms)"},
                      PrefillCase{{{"//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", "100"}}, 5,
                                  "[ECHO_CANCEL] Start to read from delay buffer(5 frames,100ms)"}));

// The 400 ms threshold is 20 blocks of 20 ms. Twelve blocks fill the queue without loss, the next
// 19 overflow for 380 ms, and one more reaches 400 ms and triggers the reset.
TEST_F(SpeexFifoTest, NetOverflowsReachingTheThresholdReset) {
    Build({{"//Speex/ECHO_CANCEL_RESET_PARAM", "1"}, {"//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "400"}});
    Play(12);  // the render keeps at most read delay + 2 blocks queued
    Play(19);
    EXPECT_TRUE(log.Lines().empty());
    Play(1);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[ECHO CANCEL] Too much Over flow(400ms)",
                                                      "[ECHO_CANCEL]Reset echo cancel state and buffer"}));
    // From here on, only lines logged after the reset are counted.
    log.Clear();
    Play(9);
    Capture(9);  // the FIFO was emptied: prefill again
    EXPECT_EQ(log.Count("Start to read"), 0);
    Play(1);
    Capture(1);
    EXPECT_EQ(log.Count("[ECHO_CANCEL] Start to read from delay buffer(10 frames,200ms)"), 1);
}

// Of the 100 blocks 12 stay queued and 88 are dropped without a line. The start line reports the
// depth actually found, 12 frames, rather than the read delay of 10.
TEST_F(SpeexFifoTest, OverflowsWithoutResetsAreOnlyDropped) {
    Build({});
    Play(100);
    EXPECT_TRUE(log.Lines().empty());
    Capture(1);
    EXPECT_EQ(log.Count("Start to read from delay buffer(12 frames,240ms)"), 1);
}

// Overflows and underflows cancel out in one balance, and the threshold of 100 ms is 5 frames in
// either direction. Two overflows followed by six underflows leave -4, or 80 ms; the seventh makes
// -5 and resets.
TEST_F(SpeexFifoTest, UnderflowsCountAgainstOverflows) {
    Build({{"//Speex/ECHO_CANCEL_RESET_PARAM", "1"}, {"//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "100"}});
    Play(12);
    Play(2);     // two overflows
    // The first of these captures already reads a block, so twelve captures empty the twelve
    // queued blocks without an underflow.
    Capture(12);  // prefill ends and the FIFO drains
    EXPECT_FALSE(log.Contains("flow"));
    Capture(6);  // balance 2 - 6 = -4
    EXPECT_FALSE(log.Contains("Too much"));
    Capture(1);
    EXPECT_TRUE(log.Contains("[ECHO_CANCEL] Too much Under flow(100ms)"));
    EXPECT_TRUE(log.Contains("[ECHO_CANCEL]Reset echo cancel state and buffer"));
}

// With 5 cells and a read delay of 5, the render's own limit of 5 + 2 blocks lies beyond the
// FIFO's capacity. The sixth block is therefore refused by the FIFO itself instead of being
// dropped as an overflow, and that path resets without the reset setting.
TEST_F(SpeexFifoTest, RefusedPutResetsEvenWithResetsOff) {
    Build({{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "100"},
           {"//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", "100"}});
    Play(5);
    EXPECT_TRUE(log.Lines().empty());
    Play(1);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"Buffer is full (5)", "[ECHO_CANCEL]Reset echo cancel state and buffer"}));
}

// ---- option flags -----------------------------------------------------------

struct FlagCase {
    const char* name;
    uint32_t flags;
    std::vector<short> (*input)();
    bool changed;
    // Bounds of 0.0 on both sides demand exactly equal energy, which holds for the cases whose
    // samples must not change.
    double minGainDb;  // output over input energy, once settled
    double maxGainDb;
};

std::vector<short> StationaryNoise() { return Noise(16000 * 3, 1000.0, 9); }

// A factor of 300, against 6000 for the far end in echo_scene::Make, leaves the automatic gain
// plenty of room to amplify before clipping.
std::vector<short> QuietSpeech() {
    std::vector<float> speech = echo_scene::SpeechLike(16000, 16000 * 3, 150.0, 3);
    std::vector<short> out(speech.size());
    for (size_t n = 0; n < out.size(); ++n) out[n] = echo_scene::ToSample(300.0 * speech[n]);
    return out;
}

class SpeexFlagTest : public CleanSettingsWithParam<FlagCase> {};

// Three seconds make 150 frames, processed in place in a copy. The gain is taken over the second
// half only, so the first 1.5 s of adaptation do not count.
TEST_P(SpeexFlagTest, EachFeatureOnItsOwn) {
    const FlagCase& c = GetParam();
    CSpeexProcessor processor(c.flags, 320, 3200, 16000);
    std::vector<short> in = c.input();
    std::vector<short> out = in;
    for (size_t at = 0; at + 320 <= out.size(); at += 320) EXPECT_EQ(processor.ProcessCapture(&out[at], 640), 0);
    EXPECT_EQ(out != in, c.changed);
    size_t settled = out.size() / 2;
    double gain = echo_scene::Db(echo_scene::Energy(out, settled, out.size()) /
                                 echo_scene::Energy(in, settled, in.size()));
    EXPECT_GE(gain, c.minGainDb);
    EXPECT_LE(gain, c.maxGainDb);
}

// The echo cancellation case never calls PutPlayback: without a reference the speech may change in
// detail but must keep its level within 3 dB.
INSTANTIATE_TEST_SUITE_P(
    Flags, SpeexFlagTest,
    ::testing::Values(FlagCase{"None", 0, StationaryNoise, false, 0.0, 0.0},
                      FlagCase{"VoiceDetectionAlone", kSpeexVoiceDetect, StationaryNoise, false, 0.0, 0.0},
                      FlagCase{"UnknownBits", 0x48, StationaryNoise, false, 0.0, 0.0},
                      FlagCase{"NoiseSuppression", kSpeexNoiseSuppress, StationaryNoise, true, -100.0, -10.0},
                      FlagCase{"AutomaticGain", kSpeexAutoGain, QuietSpeech, true, 6.0, 40.0},
                      FlagCase{"Dereverberation", kSpeexDereverb, QuietSpeech, true, -3.0, 3.0},
                      FlagCase{"EchoCancellationWithSilentFarEnd", kSpeexEchoCancel, QuietSpeech, true, -3.0,
                               3.0}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

using SpeexPlaybackTest = CleanSettings;

TEST_F(SpeexPlaybackTest, PlaybackIsCopiedWhateverTheFlags) {
    for (uint32_t flags : {0u, kSpeexEchoCancel}) {
        CSpeexProcessor processor(flags, 320, 3200, 16000);
        std::vector<short> block = Noise(320, 1000.0, 1), cell(320);
        // Capturing starts after construction, because with echo cancellation on the constructor
        // logs its settings.
        hostdb::LogCapture log;
        EXPECT_EQ(processor.PutPlayback(cell.data(), block.data(), 640), 0);
        EXPECT_EQ(cell, block);
        EXPECT_TRUE(log.Lines().empty());
    }
}

// Twenty blocks are twice the default prefill of 10, so a queue in use would log that reading had
// started; an empty log shows there is none.
TEST_F(SpeexPlaybackTest, WithEchoCancellationOffNothingIsQueued) {
    CSpeexProcessor processor(kSpeexNoiseSuppress, 320, 3200, 16000);
    std::vector<short> block = Noise(320, 1000.0, 1), cell(320), frame(320);
    hostdb::LogCapture log;
    for (int i = 0; i < 20; ++i) processor.PutPlayback(cell.data(), block.data(), 640);
    for (int i = 0; i < 20; ++i) processor.ProcessCapture(frame.data(), 640);
    EXPECT_TRUE(log.Lines().empty());
}

// ---- AGC target ---------------------------------------------------------------

// Runs the quiet speech through an AGC-only processor prepared by `prepare`.
template <typename Prepare>
std::vector<short> WithAgc(Prepare prepare) {
    // Each call builds a new processor, so no gain state carries over and two results differ only
    // through `prepare` or the settings in hostdb.
    CSpeexProcessor processor(kSpeexAutoGain, 320, 3200, 16000);
    prepare(processor);
    std::vector<short> out = QuietSpeech();
    for (size_t at = 0; at + 320 <= out.size(); at += 320) processor.ProcessCapture(&out[at], 640);
    return out;
}

using SpeexAgcTest = CleanSettings;

TEST_F(SpeexAgcTest, VolumeSetsTheTargetAndOutOfRangeValuesChangeNothing) {
    std::vector<short> byDefault = WithAgc([](CSpeexProcessor&) {});
    std::vector<short> atHalf = WithAgc([](CSpeexProcessor& p) { p.SetAgcLevel(50); });
    // Without this check the comparisons below would also pass if the level had no effect at all.
    EXPECT_NE(atHalf, byDefault);
    EXPECT_EQ(WithAgc([](CSpeexProcessor& p) {
                  p.SetAgcLevel(101);
                  p.SetAgcLevel(-1);
              }),
              byDefault);
    // Set only after the default runs, since it applies to each processor built from here on. It
    // has to give the same target as SetAgcLevel(50): 125 * 16384 / 100 = 20480.
    hostdb::SetSetting("//Speex/AGC_LEVEL", "20480");  // (50 + 75) x 16384 / 100
    EXPECT_EQ(WithAgc([](CSpeexProcessor&) {}), atHalf);
}

// ---- frames and blocks of another length --------------------------------------

using SpeexLengthTest = CleanSettings;

TEST_F(SpeexLengthTest, NullOrWrongSizedCaptureFrameIsLeftUntouched) {
    hostdb::LogCapture log;
    CSpeexProcessor processor(kSpeexEchoCancel | kSpeexNoiseSuppress, 640, 6400, 32000);
    EXPECT_EQ(processor.ProcessCapture(nullptr, 1280), -1);
    // The length of 320 comes twice to show that a repeated wrong length is refused again but
    // logged once, while 700 gets a line of its own. One is shorter than the 640-sample frame and
    // one longer.
    for (int samples : {320, 320, 700}) {
        std::vector<short> frame = Noise(size_t(samples), 1000.0, 2);  // exactly as long as delivered
        std::vector<short> before = frame;
        EXPECT_EQ(processor.ProcessCapture(frame.data(), samples * 2), -1);
        EXPECT_EQ(frame, before);
    }
    EXPECT_EQ(log.Count("[ECHO_CANCEL] capture frame of 640 bytes left unprocessed, frame is 1280 bytes"), 1);
    EXPECT_EQ(log.Count("[ECHO_CANCEL] capture frame of 1400 bytes left unprocessed, frame is 1280 bytes"), 1);
}

struct BlockCase {
    const char* name;
    Settings settings;
    int samples;
};

class SpeexBlockLengthTest : public CleanSettingsWithParam<BlockCase> {};

// The loudspeaker must still get its sound, so each put returns 0 and copies the whole block.
// Three puts of the same wrong length log a single line.
TEST_P(SpeexBlockLengthTest, WrongSizedBlockIsPlayedButNotTakenAsReference) {
    Apply(GetParam().settings);
    CSpeexProcessor processor(kSpeexEchoCancel, 320, 3200, 16000);
    hostdb::LogCapture log;
    int samples = GetParam().samples;
    std::vector<short> block = Noise(size_t(samples), 1000.0, 4), cell(static_cast<size_t>(samples));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(processor.PutPlayback(cell.data(), block.data(), samples * 2), 0);
        EXPECT_EQ(cell, block);
    }
    std::string line = "[ECHO_CANCEL] playback block of " + std::to_string(samples * 2) +
                       " bytes not used as reference, frame is 640 bytes";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
    // A correctly sized capture afterwards must add no line, neither a reset nor a start of
    // reading, as no block was queued.
    std::vector<short> frame(320);
    processor.ProcessCapture(frame.data(), 640);
    EXPECT_EQ(log.Lines().size(), 1u) << "the canceller kept working and did not reset";
}

// Covers the three ways a reference can be handed over: directly with a FIFO size of 0, through
// the default FIFO, and with the async flag set. The blocks are double and half the 320-sample
// frame.
INSTANTIATE_TEST_SUITE_P(
    Modes, SpeexBlockLengthTest,
    ::testing::Values(BlockCase{"LongerWithoutFifo", {{"//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", "0"}}, 640},
                      BlockCase{"LongerIntoFifo", {}, 640},
                      BlockCase{"ShorterAsync", {{"//Speex/ECHO_CANCEL_ASYNC_API", "1"}}, 160}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

}  // namespace
