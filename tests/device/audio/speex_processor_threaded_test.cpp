// The render thread feeding the reference and the capture thread cancelling
// against it share the processor and its FIFO without a race.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SpeexProcessorThreadedTest, RenderAndCaptureThreadsShareTheProcessor) {
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Speex/ECHO_CANCEL_RESET_PARAM", "1");
    hostdb::SetSetting("//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", "100");
    hostdb::LogCapture log;
    CSpeexProcessor processor(kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain, 320, 3200, 16000);
    constexpr int kFrames = 300;

    std::thread render([&processor] {
        std::vector<short> block(320, 1000), cell(320);
        for (int i = 0; i < kFrames; ++i) {
            processor.PutPlayback(cell.data(), block.data(), 640);
            if (i % 50 == 0) processor.SetAgcLevel(i / 5);
        }
    });
    std::vector<short> frame(320);
    int processed = 0;
    for (int i = 0; i < kFrames; ++i) processed += processor.ProcessCapture(frame.data(), 640) == 0;
    render.join();

    EXPECT_EQ(processed, kFrames);
}

}  // namespace
