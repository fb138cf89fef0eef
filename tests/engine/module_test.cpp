/*
 * Exercises the engine's start and stop exports by their effect on globals: the ready token, the
 * capture format, the ring sound and the locks. StartDevCtl comes first and loads the ring sound,
 * Orvane_init then sets the capture format, and StopDevCtl clears the token and frees what was
 * made. Files that the engine reads are placed in a scoped work directory before the call that
 * loads them. The last tests cover the wide-to-multibyte text helpers, which need no engine.
 */
#include "api/orvane.h"
#include "engine/module.h"
#include "device/render/audio_render.h"
#include "engine/ringing.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace {

// TearDown also runs after a failed assertion, so no test leaves the engine open for the next. The
// members are destroyed after it, so the log capture and work directory outlast the shutdown.
class ModuleLife : public ::testing::Test {
protected:
    void TearDown() override {
        Orvane_uninit();
        StopDevCtl();
        hostdb::ClearAllSettings();
    }
    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
};

// A zero token means not ready, and the sender start is refused with -1. Orvane_init stores its
// token only over zero, so 7 survives a later 9, while StartDevCtl overwrites whatever is there.
// Only StopDevCtl resets it.
TEST_F(ModuleLife, ReadyTokenRules) {
    EXPECT_EQ(StartDevCtl(0), 0);
    EXPECT_EQ(g_ReadyToken, 0);
    AudioCodecParams audio{};
    VideoEncodeParams video{};
    EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 512, 1), -1);
    EXPECT_TRUE(log_.Contains("Orvane_startSenderStream[L.1173] Orvane is not ready."));

    EXPECT_EQ(Orvane_init(7), 0);
    EXPECT_EQ(g_ReadyToken, 7);
    EXPECT_EQ(Orvane_init(9), 0);  // a stored token is kept
    EXPECT_EQ(g_ReadyToken, 7);
    StopDevCtl();
    EXPECT_EQ(g_ReadyToken, 0);

    EXPECT_EQ(StartDevCtl(3), 0);
    EXPECT_EQ(Orvane_init(4), 0);
    EXPECT_EQ(g_ReadyToken, 3);
    EXPECT_EQ(StartDevCtl(5), 0);  // StartDevCtl replaces it
    EXPECT_EQ(g_ReadyToken, 5);
    EXPECT_EQ(Orvane_uninit(), 0);
    EXPECT_EQ(g_ReadyToken, 5);  // uninit leaves it
}

TEST_F(ModuleLife, CaptureRateFollowsTheCeilingSetting) {
    struct Case {
        std::optional<std::string> maxFps;
        int fps;
    };
    // A missing, zero or negative ceiling falls back to 30. 60 is taken as it is, so 30 is a
    // default and not an upper limit.
    const Case cases[] = {{std::nullopt, 30}, {"0", 30}, {"-5", 30}, {"25", 25}, {"60", 60}};
    ASSERT_EQ(StartDevCtl(1), 0);
    for (const Case& c : cases) {
        if (c.maxFps)
            hostdb::SetSetting("//Device/Video/MaxFps", *c.maxFps);
        else
            hostdb::ClearSetting("//Device/Video/MaxFps");
        // The first three cases expect the same fps=30 line; without the clear, an earlier case's
        // line would satisfy a later one.
        log_.Clear();
        ASSERT_EQ(Orvane_init(1), 0);
        EXPECT_EQ(g_CaptureWidth, 1280);
        EXPECT_EQ(g_CaptureHeight, 720);
        EXPECT_EQ(g_CaptureFps, c.fps) << c.maxFps.value_or("missing");
        EXPECT_TRUE(log_.Contains("Orvane_init[L.1123] CodecCont_init OK."));
        EXPECT_TRUE(log_.Contains("Orvane_init[L.1137] width=1280 height=720 fps=" + std::to_string(c.fps)));
    }
}

TEST_F(ModuleLife, StartDevCtlSetsTheDefaultCaptureFormat) {
    // Zeroed first, so that a 30 left by an earlier test cannot pass for the default.
    g_CaptureFps = 0;
    EXPECT_EQ(StartDevCtl(1), 0);
    EXPECT_EQ(g_CaptureWidth, 1280);
    EXPECT_EQ(g_CaptureHeight, 720);
    EXPECT_EQ(g_CaptureFps, 30);
}

TEST_F(ModuleLife, InitFailsOnAShortBlackFrameAndKeepsTheToken) {
    dir_.WriteFile("EncodedBlackFrame", 355);
    ASSERT_EQ(StartDevCtl(0), 0);
    // A marker value: still 12 after the failed init, it shows that the failure left the capture
    // rate alone, although token 6 was already stored.
    g_CaptureFps = 12;
    EXPECT_EQ(Orvane_init(6), -1);
    EXPECT_EQ(g_ReadyToken, 6);
    EXPECT_EQ(g_CaptureFps, 12);
    EXPECT_TRUE(log_.Contains("Orvane_init[L.1120] CodecCont_init failed (ret FFFFFFFF)."));
}

TEST_F(ModuleLife, SecondStopDevCtlFindsNothingToDestroyAndKeepsEveryLock) {
    // The stand-in stops the process on a lock used or deleted once gone,
    // so a second StopDevCtl that deleted anything twice would end the test.
    for (int round = 0; round < 2; ++round) {
        // The second round also shows that a start works again after two stops and makes a new
        // ring sound.
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_NE(g_RingSound, nullptr);
        wchar_t speakerName[] = L"Speakers (Sim Audio Device)";
        DeviceSource speaker{0, speakerName, nullptr};
        ASSERT_EQ(StartAudioTestEx(&speaker, 0), 0);  // a ring thread and its render
        StopDevCtl();
        EXPECT_EQ(g_RingSound, nullptr);
        EXPECT_EQ(g_RingingThread, nullptr);
        EXPECT_EQ(g_AudioRender, nullptr);
        StopDevCtl();
        EXPECT_EQ(g_ReadyToken, 0);
        // Entering each lock after both stops proves that it still exists.
        for (CRITICAL_SECTION* lock : {&g_ScreenCaptureLock, &g_AudioCaptureLock, &g_AudioRenderLock,
                                       &g_SpeexProcessorLock, &g_SendZeroValueLock}) {
            EnterCriticalSection(lock);
            LeaveCriticalSection(lock);
        }
        EXPECT_EQ(Orvane_stopSenderStream(1), 0);  // takes the silence-thread lock
    }
}

TEST_F(ModuleLife, RingFileThatIsNotARegularFileIsNotRead) {
    ASSERT_EQ(mkfifo((dir_.path() / "ring_normal.wav").c_str(), 0600), 0);
    ASSERT_EQ(StartDevCtl(1), 0);  // a FIFO would block the open for good
    ASSERT_NE(g_RingSound, nullptr);
    // Samples the buffer in steps of 4093 bytes instead of checking every one.
    for (int i = 0; i < kRingSoundBytes; i += 4093) EXPECT_EQ(g_RingSound[i], 0);
}

// Of the 100 bytes, the first 44 are skipped as header and the other 56 land at the start of the
// buffer. Byte i must therefore equal 44 + i, which relies on WriteFile filling each byte with its
// own offset. From index 56 on, the buffer must be zero.
TEST_F(ModuleLife, RingSoundSkipsTheHeaderAndLeavesTheRestSilent) {
    dir_.WriteFile("ring_normal.wav", 100);
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_NE(g_RingSound, nullptr);
    for (int i = 0; i < 56; ++i) EXPECT_EQ(g_RingSound[i], BYTE(44 + i)) << i;
    for (int i = 56; i < kRingSoundBytes; i += 997) EXPECT_EQ(g_RingSound[i], 0) << i;
}

TEST_F(ModuleLife, MissingRingFileGivesSilence) {
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_NE(g_RingSound, nullptr);
    for (int i = 0; i < kRingSoundBytes; i += 4093) EXPECT_EQ(g_RingSound[i], 0);
}

TEST_F(ModuleLife, StopRingingWithNothingRingingAnswersZero) {
    EXPECT_EQ(Orvane_stopRinging(), 0);
    StopAudioTest();
    EXPECT_EQ(g_RingingThread, nullptr);
}

TEST(GetChar, ConversionCases) {
    struct Case {
        const wchar_t* text;
        int count;
        const char* expected;  // null: no buffer
    };
    // A count of zero gives no buffer at all, whereas empty text gives an empty string. A count
    // beyond the text stops at its end, and a smaller one cuts it.
    const Case cases[] = {
        {L"camera", 0, nullptr},
        {L"camera", 6, "camera"},
        {L"camera", 10, "camera"},
        {L"camera", 3, "cam"},
        {L"", 4, ""},
        {L"Mikro\u00e9fon", 20, "Mikro?fon"},  // C locale: not expressible
    };
    for (const Case& c : cases) {
        char* result = GetChar(c.text, c.count);
        if (!c.expected) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.expected);
        FreeCharBuf(&result);
        EXPECT_EQ(result, nullptr);
    }
}

TEST(GetChar, MultibyteLocaleCutsAtACharacterAndStaysTerminated) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
    // The count limits bytes of output, not characters: the three characters need 2 + 1 + 2 = 5.
    char* whole = GetChar(L"\u00e9t\u00e9", 5);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(whole, "\xc3\xa9t\xc3\xa9");
    FreeCharBuf(&whole);
    char* cut = GetChar(L"\u00e9t\u00e9", 2);  // room for 2 bytes of text
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(cut, "\xc3\xa9");
    FreeCharBuf(&cut);
    // The locale belongs to the whole process, and the '?' case in ConversionCases holds only in
    // the C locale.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(FreeCharBuf, PointerToNullDoesNothing) {
    char* none = nullptr;
    FreeCharBuf(&none);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
