// The simulated loudspeaker's recording (what it keeps of a long play) and the
// microphone's clock its echo is read by.
#include "winport/sim/speaker_output.h"

#include "winport/kernel.h"
#include "winport/sim/echo_path.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using winport::sim::PcmFormat;
using winport::sim::SpeakerOutput;

constexpr int64_t kMs = 1000000;

// Plays `blocks` blocks of 20 ms at 16 kHz mono from time `fromMs`, block k
// holding the value first + k.
void PlayBlocks(SpeakerOutput& output, const PcmFormat& format, int fromMs, int blocks, int first) {
    const size_t frames = size_t(format.samplesPerSec / 50);
    for (int k = 0; k < blocks; ++k) {
        std::vector<int16_t> block(frames * size_t(format.channels), int16_t(first + k));
        output.Emit(format, block.data(), frames, (fromMs + 20 * int64_t(k)) * kMs);
    }
}

TEST(SpeakerOutputRecording, KeepsOnlyTheMostRecentPlay) {
    SpeakerOutput output;
    output.SetRecordingLimitMs(1000);
    const PcmFormat mono{1, 16000};
    PlayBlocks(output, mono, 0, 500, 0);  // 10 s
    std::vector<int16_t> kept = output.RecordedSamples();
    // At least the limit and at most a quarter more, ending with the last block.
    EXPECT_GE(kept.size(), size_t(1000 * 16));
    EXPECT_LE(kept.size(), size_t(1250 * 16 + 320));
    EXPECT_EQ(kept.back(), 499);
    size_t blocks = kept.size() / 320;
    for (size_t b = 0; b < blocks; ++b) EXPECT_EQ(kept[b * 320], int16_t(500 - blocks + b)) << b;

    float recent[320], old[320];
    output.ReadEmitted(9980 * kMs, 16000, 320, recent);
    output.ReadEmitted(1000 * kMs, 16000, 320, old);
    EXPECT_EQ(recent[0], 499.0f);
    EXPECT_EQ(old[0], 0.0f);  // forgotten: silence
}

TEST(SpeakerOutputRecording, OldStretchesOfAnotherFormatGoWhole) {
    SpeakerOutput output;
    output.SetRecordingLimitMs(400);
    PlayBlocks(output, PcmFormat{2, 12000}, 0, 50, 100);  // a ring, 1 s
    PlayBlocks(output, PcmFormat{1, 32000}, 1000, 50, 7);  // then a call
    std::vector<winport::sim::PlayedAudio> recording = output.Recording();
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(recording[0].format, (PcmFormat{1, 32000}));
    EXPECT_EQ(recording[0].samples.back(), 56);
    float recent[640];
    output.ReadEmitted(1980 * kMs, 32000, 640, recent);
    EXPECT_EQ(recent[0], 56.0f);
}

}  // namespace

namespace {

// The microphone's clock on a clock the test sets: each block of 20 ms is
// handed over at `handedMs`.
class MicrophoneClockTest : public ::testing::Test {
protected:
    void SetUp() override { winport::SetClock(&clock_); }
    void TearDown() override { winport::SetClock(nullptr); }
    int64_t StartHandedAtUs(int64_t handedUs) {
        clock_.SetCounter(handedUs * 10);
        return mic_.BlockStartNs(320, 16000) / 1000;
    }

    winport::ManualClock clock_;
    winport::sim::MicrophoneClock mic_;
};

// A first block handed over late does not make the later ones start after
// they were handed over (their echo would be sound not yet played); once
// settled, the clock stays put for a block a little early and moves for one
// that could not have been taken yet, or that is far off.
TEST_F(MicrophoneClockTest, NoBlockStartsLaterThanItCouldHaveBeenTaken) {
    EXPECT_EQ(StartHandedAtUs(25000), 5000);  // 5 ms late
    EXPECT_EQ(StartHandedAtUs(40000), 20000);
    for (int k = 2; k < 60; ++k) ASSERT_EQ(StartHandedAtUs(20000 * (k + 1) + 300), 20000 * k) << k;
    EXPECT_EQ(StartHandedAtUs(20000 * 61 - 500), 20000 * 60) << "half a millisecond early";
    EXPECT_EQ(StartHandedAtUs(20000 * 62 - 2000), 20000 * 61 - 2000) << "two milliseconds early";
    EXPECT_EQ(StartHandedAtUs(20000 * 70), 20000 * 69) << "a resync";
}

}  // namespace
