// The render thread feeding the reference and the capture thread cancelling
// against it share the processor and its FIFO without a race.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The loudspeaker at the microphone's rate, and at another rate whose
// blocks go through the resampler, with the capture running beside it.
class SpeexProcessorThreadedTest : public ::testing::TestWithParam<int> {};

TEST_P(SpeexProcessorThreadedTest, RenderAndCaptureThreadsShareTheProcessor) {
    const int renderRate = GetParam();
    const int blockSamples = renderRate / 50;
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Speex/ECHO_CANCEL_RESET_PARAM", "1");
    hostdb::SetSetting("//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "100");
    hostdb::LogCapture log;
    CSpeexProcessor processor(kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain, 320, 3200, 16000);
    constexpr int kFrames = 300;

    int cellsIntact = 0;
    std::thread render([&] {
        std::vector<short> block(static_cast<size_t>(blockSamples)), cell(static_cast<size_t>(blockSamples));
        for (int i = 0; i < kFrames; ++i) {
            for (int n = 0; n < blockSamples; ++n) block[size_t(n)] = short((i * 7 + n) % 2000 - 1000);
            processor.PutPlayback(cell.data(), block.data(), blockSamples * 2, renderRate);
            cellsIntact += cell == block;
            if (i % 50 == 0) processor.SetAgcLevel(i / 5);
        }
    });
    std::vector<short> frame(320);
    int processed = 0;
    for (int i = 0; i < kFrames; ++i) {
        for (int n = 0; n < 320; ++n) frame[size_t(n)] = short((i * 13 + n) % 600 - 300);
        processed += processor.ProcessCapture(frame.data(), 640) == 0;
    }
    render.join();

    EXPECT_EQ(processed, kFrames);
    EXPECT_EQ(cellsIntact, kFrames);  // the loudspeaker plays what it was given
    // Every block served as reference, every frame was processed whole.
    EXPECT_EQ(log.Count("not used as reference"), 0);
    EXPECT_EQ(log.Count("left unprocessed"), 0);
}

INSTANTIATE_TEST_SUITE_P(RenderRates, SpeexProcessorThreadedTest, ::testing::Values(16000, 32000));

}  // namespace
