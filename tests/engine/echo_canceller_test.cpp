/*
 * Checks how four hostdb settings become one flag word with a log line each, and how the shared
 * g_SpeexProcessor lives and ends with g_SpeexProcessorUsers. The settings and both globals are
 * process-wide, so each case starts by clearing the settings, and the lifetime test ends with no
 * object and a zero count.
 */
#include "engine/echo_canceller.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"

#include <gtest/gtest.h>

namespace {

TEST(EchoCancelFlags, EachSettingSetsItsBitAndLogsItsLine) {
    struct Case {
        const char* echo;
        const char* agc;
        const char* denoise;
        const char* vad;
        uint32_t flags;
    };
    // A null leaves the setting unset, which reads as off like "0"; "2" and "-1" both count as on.
    // The last row is the sum 0x04 + 0x02 + 0x01 + 0x20 = 0x27.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0x00},
        {"1", "0", "0", "0", 0x04},
        {"0", "2", "0", "0", 0x02},
        {"0", "0", "1", "0", 0x01},
        {"0", "0", "0", "-1", 0x20},
        {"1", "1", "1", "1", 0x27},
    };
    const char* keys[] = {"//GUI/EchoCanceller", "//Speex/AutoGainControl", "//Speex/NoiseSuppress",
                          "//Speex/VAD/VADControl"};
    for (const Case& c : cases) {
        hostdb::ClearAllSettings();
        const char* values[] = {c.echo, c.agc, c.denoise, c.vad};
        for (int i = 0; i < 4; ++i)
            if (values[i]) hostdb::SetSetting(keys[i], values[i]);
        hostdb::LogCapture log;
        EXPECT_EQ(DeviceCont_readEchoCancelFlags(), c.flags);
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.flags & 0x04 ? "[Speex] echo cancel flag ON" : "[Speex] echo cancel flag OFF");
        EXPECT_EQ(lines[1], c.flags & 0x02 ? "[Speex] AGC flag         ON" : "[Speex] AGC flag         OFF");
        EXPECT_EQ(lines[2], c.flags & 0x01 ? "[Speex] Denoise flag     ON" : "[Speex] Denoise flag     OFF");
        EXPECT_EQ(lines[3], c.flags & 0x20 ? "[Speex] VAD flag         ON" : "[Speex] VAD flag         OFF");
    }
}

TEST(EchoCancellerUsers, LastReleaseDestroysAndACreateKeepsAnExistingOne) {
    DeviceCont_createEchoCanceller(640, 16000);
    CSpeexProcessor* first = g_SpeexProcessor;
    ASSERT_NE(first, nullptr);
    DeviceCont_createEchoCanceller(1280, 32000);
    EXPECT_EQ(g_SpeexProcessor, first);
    // The test sets the count itself: the first release takes 2 to 1 and keeps the object, the
    // second reaches 0 and destroys it.
    g_SpeexProcessorUsers = 2;
    DeviceCont_releaseEchoCanceller();
    EXPECT_EQ(g_SpeexProcessor, first);
    DeviceCont_releaseEchoCanceller();
    EXPECT_EQ(g_SpeexProcessor, nullptr);
    EXPECT_EQ(g_SpeexProcessorUsers, 0);

    DeviceCont_createEchoCanceller(640, 16000);
    g_SpeexProcessorUsers = 3;
    // Destroy does not wait for users: with three counted, the object still goes and the count
    // drops to 0.
    DeviceCont_destroyEchoCanceller();
    EXPECT_EQ(g_SpeexProcessor, nullptr);
    EXPECT_EQ(g_SpeexProcessorUsers, 0);
}

}  // namespace
