/*
 * Checks codec control's init, uninit, elapsed-time and query functions through their return
 * values and the globals they fill. The clock tests install a manual clock before CodecCont_init,
 * because init picks the time base and stamps g_ESRateCheckTime from it; CodecCont_getElapsedMs
 * then measures in that same unit. The black-frame test writes files of chosen lengths for init to
 * split into parts. The query tests use no fixture and never call init, so they see codec control
 * with no encoder or decoder open.
 */
#include "codec/codec_container.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class ClockFixture : public ::testing::Test {
protected:
    // The clocks are locals of the test bodies, so the pointer to one must be dropped before the
    // next test starts.
    void TearDown() override {
        CodecCont_uninit();
        winport::SetClock(nullptr);
    }
    ScopedWorkDir dir_;
};

TEST_F(ClockFixture, PerformanceCounterTimeBase) {
    winport::ManualClock clock(true, 10000000);
    clock.SetCounter(123456789);
    winport::SetClock(&clock);
    ASSERT_EQ(CodecCont_init(), 0);
    EXPECT_EQ(g_PerformanceFrequency, 10000000);
    EXPECT_EQ(g_ESRateCheckTime, 123456789);
    EXPECT_EQ(g_IntraRefreshTime, 0);

    clock.SetCounter(123456789 + 325000);  // 32.5 ms
    int64_t now = 0;
    // The fraction is dropped: 32.5 ms come back as 32.
    EXPECT_EQ(CodecCont_getElapsedMs(&g_ESRateCheckTime, &now), 32u);
    EXPECT_EQ(now, 123456789 + 325000);

    // Ticks x 1000 would overflow: the milliseconds are still right.
    int64_t longAgo = 0;
    const int64_t ticks = (int64_t(1) << 62) + 12345678;
    clock.SetCounter(ticks);
    // Whole seconds and the remainder are converted apart so that nothing overflows: 461168601842
    // s give 461168601842000 ms, and (7387904 + 12345678) / 10000 adds 1973. The result is then
    // compared in its low 32 bits, which is all that the return type holds.
    const int64_t ms = (int64_t(1) << 62) / 10000000 * 1000 + ((int64_t(1) << 62) % 10000000 + 12345678) / 10000;
    EXPECT_EQ(CodecCont_getElapsedMs(&longAgo, &now), uint32_t(ms));
}

TEST_F(ClockFixture, MultimediaTimerWithoutPerformanceCounter) {
    struct Case {
        uint32_t stamp;
        uint32_t timer;
        uint32_t elapsed;
    };
    const Case cases[] = {
        {1000, 1031, 31},
        {5, 5, 0},
        {0xFFFFFFF0u, 0x10, 31},  // the timer wrapped
    };
    winport::ManualClock clock(false);
    clock.SetTimerMs(777);
    winport::SetClock(&clock);
    ASSERT_EQ(CodecCont_init(), 0);
    EXPECT_EQ(g_PerformanceFrequency, 0);
    EXPECT_EQ(g_ESRateCheckTime, 777);
    for (const Case& c : cases) {
        clock.SetTimerMs(c.timer);
        // Widened without a sign, so 0xFFFFFFF0 reaches the call as 4294967280 and not as -16.
        int64_t stamp = c.stamp;
        int64_t now = 0;
        EXPECT_EQ(CodecCont_getElapsedMs(&stamp, &now), c.elapsed) << c.stamp << " -> " << c.timer;
        EXPECT_EQ(now, int64_t(c.timer));
    }
}

TEST_F(ClockFixture, SecondInitRestampsAndClearsTheIntraRefreshTime) {
    winport::ManualClock clock(true, 1000);
    winport::SetClock(&clock);
    ASSERT_EQ(CodecCont_init(), 0);
    BYTE* encoded = g_EncodedAudioBuffer;
    // Any non-zero mark would do: it shows that the second init itself writes the 0 checked below.
    g_IntraRefreshTime = 99;
    clock.SetCounter(500);
    ASSERT_EQ(CodecCont_init(), 0);
    EXPECT_EQ(g_EncodedAudioBuffer, encoded);  // buffers are kept
    EXPECT_EQ(g_ESRateCheckTime, 500);
    EXPECT_EQ(g_IntraRefreshTime, 0);
}

TEST_F(ClockFixture, EncodedBlackFrameLengths) {
    struct Case {
        std::optional<size_t> bytes;  // none: no file
        int result;
    };
    // The parts need 112 + 244 = 356 bytes, so 355 fails by one byte and 400 passes with its tail
    // unused. A missing file is no error, but an empty one is. Both audio buffers exist even after
    // a -1.
    const Case cases[] = {{std::nullopt, 0}, {0, -1}, {13, -1}, {355, -1}, {356, 0}, {400, 0}};
    for (const Case& c : cases) {
        std::filesystem::remove(dir_.path() / "EncodedBlackFrame");
        if (c.bytes) dir_.WriteFile("EncodedBlackFrame", *c.bytes);
        EXPECT_EQ(CodecCont_init(), c.result) << (c.bytes ? *c.bytes : 0);
        EXPECT_NE(g_EncodedAudioBuffer, nullptr);
        EXPECT_NE(g_DecodedAudioBuffer, nullptr);
    }
    // The parts are read in order: the last one starts at byte 112.
    dir_.WriteFile("EncodedBlackFrame", 400);
    ASSERT_EQ(CodecCont_init(), 0);
    EXPECT_EQ(g_EncodedBlackFrameParts[0][0], 0);
    EXPECT_EQ(g_EncodedBlackFrameParts[1][0], 14);
    EXPECT_EQ(g_EncodedBlackFrameParts[4][0], 112);
    // The written bytes count up with their offset, so a value tells where it was read: 112 + 243
    // = 355, which is 99 as a BYTE.
    EXPECT_EQ(g_EncodedBlackFrameParts[4][243], BYTE(355));
}

TEST_F(ClockFixture, UninitReleasesBothBuffers) {
    ASSERT_EQ(CodecCont_init(), 0);
    EXPECT_EQ(CodecCont_uninit(), 0);
    EXPECT_EQ(g_EncodedAudioBuffer, nullptr);
    EXPECT_EQ(g_DecodedAudioBuffer, nullptr);
    // Releasing twice is allowed, and TearDown calls uninit once more after this.
    EXPECT_EQ(CodecCont_uninit(), 0);
}

TEST(CodecQueries, AudioParamPerCodec) {
    AudioFrameFormat g722{1, 0, 0, 0, 0};
    ASSERT_EQ(CodecCont_getAudioParam(&g722), 0);
    EXPECT_EQ(g722.bitsPerSample, 16);
    EXPECT_EQ(g722.sampleRate, 16000);
    // 640 bytes are 320 samples of 16 bits, 20 ms of one channel at 16 kHz; the 1280 bytes below
    // last as long at 32 kHz.
    EXPECT_EQ(g722.captureFrameBytes, 640);
    EXPECT_EQ(g722.renderFrameBytes, 640);
    AudioFrameFormat g7221c{2, 0, 0, 0, 0};
    ASSERT_EQ(CodecCont_getAudioParam(&g7221c), 0);
    EXPECT_EQ(g7221c.codec, 2);
    EXPECT_EQ(g7221c.sampleRate, 32000);
    EXPECT_EQ(g7221c.captureFrameBytes, 1280);
    EXPECT_EQ(g7221c.renderFrameBytes, 1280);
    EXPECT_EQ(CodecCont_getAudioParam(nullptr), -3);
}

TEST(CodecQueries, StatisticsWithoutDecodersCopyTheStoredFigures) {
    g_SentVideoCode = 2;
    g_SentVideoLevel = 31;
    g_ReceivedAudioCode = 3;
    g_ReceivedAudioBitRate = 24000;
    CodecStatistics out{};
    out.mainWidth = -7;
    // The -2 does not mean that the record was left alone: the stored figures are copied all the
    // same.
    EXPECT_EQ(CodecCont_getStatistics(&out), -2);
    EXPECT_EQ(out.videoProfile, 2);
    EXPECT_EQ(out.videoLevel, 31);
    EXPECT_EQ(out.audioCodec, 3);
    EXPECT_EQ(out.audioBitRate, 24000);
    EXPECT_EQ(out.mainWidth, -7);  // a decoder that is not open writes nothing
    EXPECT_EQ(CodecCont_getStatistics(nullptr), -3);
}

TEST(CodecQueries, CpuInfoRefusesNullPointersAndNeedsAnEncoder) {
    int cpu = 11, ticks = 22;
    // The pointers are checked before anything is written and before the encoder is looked for,
    // hence -3 here and -2 only with both pointers valid.
    EXPECT_EQ(CodecCont_getCpuInfo(nullptr, &ticks), -3);
    EXPECT_EQ(ticks, 22);
    EXPECT_EQ(CodecCont_getCpuInfo(&cpu, nullptr), -3);
    EXPECT_EQ(cpu, 11);
    EXPECT_EQ(CodecCont_getCpuInfo(&cpu, &ticks), -2);
}

}  // namespace
