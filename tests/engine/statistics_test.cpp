/*
 * Checks Orvane_getStatistics from both ends: with no decoder running it must fail and write
 * nothing, and with a main decoder fed on a hand-driven clock it must fill in the decoder's
 * figures alone. Both tests prefill the record with a byte pattern and keep a copy, so a stray
 * write shows up as a difference.
 */
#include "api/orvane.h"
#include "codec/codec_container.h"
#include "components/component_classes.h"
#include "tests/codec/decoded_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Statistics, WithoutDecodersTheRecordIsUntouched) {
    MediaStatistics out;
    std::memset(&out, 0x5A, sizeof out);
    MediaStatistics before = out;
    g_ReceivedAudioCode = 2;
    EXPECT_EQ(Orvane_getStatistics(&out), -1);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(Orvane_getStatistics(nullptr), -1);
}

// A main decoder fed at 29.97 frames per second reports 299.7 tenths; with
// no camera and no desktop the sent fields, and the reserved bytes always,
// keep what the caller had in them.
TEST(Statistics, DecoderRatesInTenthsAndAbsentSourcesKeepTheCallersValues) {
    RegisterComponentClasses();
    winport::ManualClock clock;  // 10 MHz counter
    // The clock is a local that winport reaches by pointer, so it is detached at the end of the
    // test, after the engine has shut down.
    winport::SetClock(&clock);
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    HWND window = winport::CreateHostWindow(320, 180);
    SetRenderWindowParent(window);
    AudioCodecParams audio{};
    audio.codec = 1;
    const int record = 0;
    ASSERT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&record)), 0);
    const std::vector<decoded_video::Unit> stream = decoded_video::EncodeStream(320, 180, 90);
    for (const decoded_video::Unit& unit : stream) {
        // At 10 MHz, 333667 ticks are 33.3667 ms, so units arrive at 10000000 / 333667 = 29.97 a
        // second.
        clock.SetCounter(clock.PerformanceCounter() + 333667);  // 1001/30 ms
        // 10000 ticks make a millisecond; deriving the timer from the counter keeps the two time
        // sources in step.
        clock.SetTimerMs(uint32_t(clock.PerformanceCounter() / 10000));
        ASSERT_EQ(Orvane_decodeVideo(const_cast<uint8_t*>(unit.data()), int(unit.size())), 0);
    }
    MediaStatistics out;
    std::memset(&out, 0x5A, sizeof out);
    MediaStatistics before = out;
    ASSERT_EQ(Orvane_getStatistics(&out), 0);
    EXPECT_NEAR(out.mainFps, 299.7, 0.5);
    EXPECT_EQ(out.mainWidth, 320);
    EXPECT_EQ(out.mainHeight, 180);
    EXPECT_EQ(std::memcmp(out.reserved8, before.reserved8, sizeof out.reserved8), 0);
    // Compared as bytes, since the fill pattern is not a meaningful rate.
    EXPECT_EQ(std::memcmp(&out.sentFps, &before.sentFps, sizeof out.sentFps), 0);
    EXPECT_EQ(out.sentWidth, before.sentWidth);
    EXPECT_EQ(out.sentHeight, before.sentHeight);
    Orvane_stopReceiverStream(0, 1);
    Orvane_uninit();
    StopDevCtl();
    winport::DestroyHostWindow(window);
    CoUninitialize();
    winport::SetClock(nullptr);
}

}  // namespace
