// The encoder, with the frame-rate adaptation on, opened and closed while
// capture threads push frames and a host thread asks for intra refreshes,
// rate changes and the processor figures: no unit reaches the host once the
// close has returned, and every figure is "no encoder" or a percentage.
#include "tests/components/h264_test_stream.h"
#include "video_encoding_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 96;

std::atomic<bool> g_closed{true};
std::atomic<int> g_units{0};
std::atomic<int> g_lateUnits{0};

int ORVANE_CALL TakeUnit(const void*, int length) {
    if (g_closed) ++g_lateUnits;
    if (length > 0) ++g_units;
    return 0;
}

TEST(VideoEncodingPathThreadedTest, NoUnitReachesTheHostAfterClose) {
    hostdb::LogCapture log;
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "15");
    hostdb::SetSetting("//Device/Video/MaxFps", "30");
    CodecCont_initCriticalSections();
    ASSERT_EQ(CodecCont_init(), 0);
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));

    std::atomic<bool> stop{false};
    auto feed = [&](int seed) {
        std::vector<uint8_t> picture = h264test::MovingPicture(kWidth, kHeight, seed);
        while (!stop) {
            CodecCont_encodeCameraVideo(picture.data(), static_cast<int>(picture.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::atomic<int> figures{0}, badFigures{0};
    auto request = [&] {
        for (int rate = 100; !stop; rate = rate % 900 + 100) {
            CodecCont_insertVideoIntraRefresh(0);
            CodecCont_changeESRate(rate);
            int cpu = -5, ticks = -5;
            int result = Orvane_getCpuInfo(&cpu, &ticks);
            badFigures += !(result == -2 || (result == 0 && cpu >= 0 && cpu <= 100 && ticks == 1000000));
            figures += result == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(feed, 1);
    threads.emplace_back(feed, 2);
    threads.emplace_back(request);

    VideoEncodeParams p = video_encoding_test::CameraRecord(kWidth, kHeight, 500000, 66, TakeUnit);
    for (int round = 0; round < 8; ++round) {
        g_closed = false;
        ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
        const int before = g_units;
        for (int wait = 0; wait < 2000 && g_units < before + 5; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CodecCont_closeVideoEncoder();
        g_closed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& t : threads) t.join();

    EXPECT_GT(g_units.load(), 8);
    EXPECT_EQ(g_lateUnits.load(), 0);
    EXPECT_GT(figures.load(), 0);
    EXPECT_EQ(badFigures.load(), 0);
    EXPECT_EQ(log.Count("[AdaptiveFPS]  Input"), 8) << "one counters line per encoder";
    CoUninitialize();
    CodecCont_uninit();
    CodecCont_deleteCriticalSections();
}

}  // namespace
