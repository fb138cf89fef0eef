#include "tests/codec/audio_path_fixture.h"
#include "tests/codec/audio_signals.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using audio_test::AudioPathTest;
using audio_test::PathParams;

std::atomic<int> g_calls{0};
// Set once a close has returned: a callback then would be a call after close.
std::atomic<bool> g_closed{true};
std::atomic<int> g_callsWhileClosed{0};

void ORVANE_CALL CountEncoded(const void* data, int length) {
    ++g_calls;
    if (g_closed) ++g_callsWhileClosed;
    EXPECT_EQ(length, 160);
    EXPECT_EQ(data, g_EncodedAudioBuffer);
}

// One thread feeds frames as the microphone does while the host opens and
// closes the encoder; no frame may meet a destroyed encoder or call the host
// after the close returned.
TEST_F(AudioPathTest, EncodeRacingCloseNeverCallsAClosedEncoder) {
    g_calls = 0;
    g_callsWhileClosed = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> encoded{0};
    std::thread microphone([&] {
        std::vector<short> frame = audio_test::Sine(16000, 1000, 8000, 320);
        while (!stop) {
            int result = CodecCont_encodeAudio(frame.data(), 640);
            EXPECT_TRUE(result == 0 || result == -2) << result;
            if (result == 0) ++encoded;
        }
    });

    AudioCodecParams params = PathParams(1, 0);
    params.onEncodedAudio = CountEncoded;
    // Enough rounds that frames land both inside and between open encoders.
    for (int round = 0; round < 300 || (encoded < 50 && round < 200000); ++round) {
        g_closed = false;
        ASSERT_EQ(CodecCont_openAudioEncoder(&params), 0);
        if (round % 2) std::this_thread::yield();
        CodecCont_closeAudioEncoder();
        g_closed = true;
        if (round % 3) std::this_thread::yield();
    }
    stop = true;
    microphone.join();
    EXPECT_EQ(g_callsWhileClosed, 0);
    EXPECT_EQ(g_calls, encoded);
}

// The received-audio figures that a decoder open writes are read by the
// statistics on another host thread: never half written (ThreadSanitizer).
TEST_F(AudioPathTest, StatisticsReadWhileADecoderOpensSeeWholeFigures) {
    std::atomic<bool> stop{false};
    std::thread statistics([&] {
        while (!stop) {
            CodecStatistics figures{};
            CodecCont_getStatistics(&figures);
            EXPECT_TRUE(figures.audioBitRate == 0 || figures.audioBitRate == 64000 || figures.audioBitRate == 48000)
                << figures.audioBitRate;
        }
    });
    for (int round = 0; round < 200; ++round) {
        AudioCodecParams params = PathParams(round % 2 ? 2 : 1, 0);
        params.bitRate = round % 2 ? 48000 : 64000;
        ASSERT_EQ(CodecCont_openAudioDecoder(&params), 0);
        CodecCont_closeAudioDecoder();
    }
    stop = true;
    statistics.join();
}

}  // namespace
