// The demo's echo meter stands in the microphone's echo path: the echo it
// adds must follow the microphone's sample clock, whatever the capture
// thread's wake-up jitter, or the canceller faces an echo path that moves
// from block to block.
#include "tools/demo/echo_meter.h"

#include "winport/kernel.h"
#include "winport/sim/speaker_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const wchar_t* kSpeaker = L"Speakers (Echo Meter)";
constexpr int kRate = 16000;
constexpr int kBlockFrames = 320;
constexpr int64_t kBlockNs = 20000000;
constexpr int64_t kSampleNs = 1000000000 / kRate;
constexpr int kDelayMs = 40;
constexpr double kGain = 0.5;
// How late the capture thread wakes for each block, in microseconds.
constexpr int64_t kWakeJitterUs[] = {0, 130, 40, 250, 90, 300, 10, 180};

struct CaptureRun {
    int64_t firstEndNs;  // when the run's first block was complete
    int blocks;
};

class EchoMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        winport::SetClock(&clock_);
        // What the loudspeaker put out: 2 s of noise from clock time 0 on.
        std::mt19937 random(11);
        std::uniform_int_distribution<int> sample(-20000, 20000);
        emitted_.resize(2 * kRate);
        for (int16_t& s : emitted_) s = int16_t(sample(random));
        output_ = winport::sim::SpeakerOutputOf(kSpeaker);
        output_->ClearRecording();
        output_->Emit({1, kRate}, emitted_.data(), emitted_.size(), 0);
    }
    void TearDown() override {
        output_->ClearRecording();
        winport::SetClock(nullptr);
    }

    // Hands the meter silent blocks at the capture thread's wake-up times.
    void Capture(EchoMeter& meter, const CaptureRun& run) {
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
        auto mixer = meter.Mixer();
        for (int b = 0; b < run.blocks; ++b) {
            clock_.SetCounter(run.firstEndNs + b * kBlockNs + kWakeJitterUs[b % 8] * 1000);
            std::vector<int16_t> block(kBlockFrames, 0);
            mixer(block.data(), block.size(), format);
        }
    }

    // The echo of the sample that reached the microphone at clock time t.
    int16_t EchoAt(int64_t t) const {
        int64_t index = (t - int64_t(kDelayMs) * 1000000) / kSampleNs;
        if (index < 0 || index >= int64_t(emitted_.size())) return 0;
        return int16_t(std::lround(kGain * emitted_[size_t(index)]));
    }

    winport::ManualClock clock_{true, 1000000000};
    std::vector<int16_t> emitted_;
    std::shared_ptr<winport::sim::SpeakerOutput> output_;
};

// A run of blocks, then the capture restarted half a second later: within a
// run every sample's echo is the loudspeaker's sound exactly kDelayMs before
// it on the sample clock; the restart resyncs the clock and leaves silence.
TEST_F(EchoMeterTest, EchoFollowsTheMicrophoneSampleClockNotTheWakeUpTimes) {
    const CaptureRun runs[] = {{100000000, 25}, {100000000 + 25 * kBlockNs + 500000000, 25}};
    EchoMeter meter(kSpeaker, {{kDelayMs, kGain}});
    for (const CaptureRun& run : runs) Capture(meter, run);

    const int64_t recordingStart = runs[0].firstEndNs - kBlockNs;
    std::vector<int16_t> expected;
    for (const CaptureRun& run : runs) {
        const int64_t runStart = run.firstEndNs - kBlockNs;
        expected.resize(size_t((runStart - recordingStart) / kSampleNs), 0);
        for (int n = 0; n < run.blocks * kBlockFrames; ++n) expected.push_back(EchoAt(runStart + n * kSampleNs));
    }
    WavAudio captured = meter.Captured();
    ASSERT_EQ(captured.samples.size(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) wrong += captured.samples[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " samples";
}

}  // namespace
