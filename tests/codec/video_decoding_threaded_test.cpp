// The main and the sub stream decoded on two host threads at once while a
// third asks for the statistics and operates the windows.
#include "codec/codec_container.h"
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "decoded_video.h"
#include "tests/support/module_locks.h"
#include "winport/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const int kVideoRecord = 0;

TEST(VideoDecodingThreads, MainAndSubDecodeOnTheirOwnThreads) {
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HWND mainWindow = winport::CreateHostWindow(320, 180), subWindow = winport::CreateHostWindow(160, 120);
    CodecCont_setRenderWindowParent(mainWindow);
    CodecCont_setRenderWindowParentSub(subWindow);
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    ASSERT_EQ(CodecCont_openVideoDecoderSub(&kVideoRecord), 0);
    const std::vector<decoded_video::Unit> mainStream = decoded_video::EncodeStream(320, 180, 40);
    const std::vector<decoded_video::Unit> subStream = decoded_video::EncodeStream(160, 120, 40);

    std::atomic<bool> done{false};
    auto decodeAll = [](const std::vector<decoded_video::Unit>& stream, int (*decode)(const void*, int)) {
        int failures = 0;
        for (const auto& unit : stream) {
            int r = decode(unit.data(), int(unit.size()));
            if (r != 0 && r != -1) ++failures;  // -1: the 30th frame's rate check
        }
        return failures;
    };
    int mainFailures = -1, subFailures = -1;
    std::thread mainThread([&] { mainFailures = decodeAll(mainStream, CodecCont_decodeVideo); });
    std::thread subThread([&] { subFailures = decodeAll(subStream, CodecCont_decodeVideoSub); });
    std::thread host([&] {
        while (!done.load()) {
            CodecStatistics stats{};
            CodecCont_getStatistics(&stats);
            CodecCont_resizeRenderWindow();
            CodecCont_repaintRenderWindowSub(nullptr);
        }
    });
    mainThread.join();
    subThread.join();
    done = true;
    host.join();
    EXPECT_EQ(mainFailures, 0);
    EXPECT_EQ(subFailures, 0);

    CodecStatistics stats{};
    EXPECT_EQ(CodecCont_getStatistics(&stats), 0);
    EXPECT_EQ(stats.mainWidth, 320);
    EXPECT_EQ(stats.subWidth, 160);
    CodecCont_closeVideoDecoder();
    CodecCont_closeVideoDecoderSub();
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
    CoUninitialize();
}

TEST(VideoDecodingThreads, ResetOnAHostThreadWithoutComRebuildsTheGraph) {
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HWND window = winport::CreateHostWindow(320, 180);
    CodecCont_setRenderWindowParent(window);
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    const std::vector<decoded_video::Unit> stream = decoded_video::EncodeStream(320, 180, 10);

    int reset = 1, decodedAfter = 0;
    std::thread receiver([&] {  // never calls CoInitialize
        reset = CodecCont_resetVideoDecoder();
        for (const auto& unit : stream)
            if (CodecCont_decodeVideo(unit.data(), int(unit.size())) == 0) ++decodedAfter;
    });
    receiver.join();
    EXPECT_EQ(reset, 0);
    EXPECT_EQ(decodedAfter, int(stream.size()));
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(window);
    CoUninitialize();
}

// Three host threads decode the main stream back to back while a fourth
// operates its window, then stops and restarts the receiver: each of the
// fourth's calls gets the stream's lock after the decodes already waiting for
// it, not after whatever the decoders manage in the meantime.
TEST(VideoDecodingThreads, WindowCallsAndAStopGetInBetweenThreeBusyDecoders) {
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HWND window = winport::CreateHostWindow(160, 120);
    CodecCont_setRenderWindowParent(window);
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    const std::vector<decoded_video::Unit> stream = decoded_video::EncodeStream(160, 120, 10, 1);

    std::atomic<bool> done{false};
    std::atomic<long> decoded{0};  // decodes that found a decoder
    std::vector<std::thread> decoders;
    for (int t = 0; t < 3; ++t) {
        decoders.emplace_back([&] {
            for (size_t i = 0; !done.load(); i = (i + 1) % stream.size())
                if (CodecCont_decodeVideo(stream[i].data(), int(stream[i].size())) != -2) ++decoded;
        });
    }
    auto decodedDuring = [&](auto call) {
        const long before = decoded.load();
        call();
        return decoded.load() - before;
    };
    while (decoded.load() < 30) std::this_thread::yield();
    long worstWindowCall = 0, worstStop = 0;
    for (int call = 0; call < 20; ++call)
        worstWindowCall = std::max(worstWindowCall, decodedDuring([] { EXPECT_EQ(CodecCont_showRenderWindow(), 0); }));
    for (int restart = 0; restart < 5; ++restart) {
        // Once the stop has the lock, decodes find no decoder until the start.
        worstStop = std::max(worstStop, decodedDuring([] { EXPECT_EQ(CodecCont_closeVideoDecoder(), 0); }));
        ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
        const long before = decoded.load();
        while (decoded.load() < before + 10) std::this_thread::yield();
    }
    done = true;
    for (std::thread& t : decoders) t.join();
    // Three waiting decodes at most, and a few that slipped in before the call asked.
    EXPECT_LE(worstWindowCall, 12) << "decodes that went ahead of one window call";
    EXPECT_LE(worstStop, 12) << "decodes that went ahead of a stop";
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(window);
    CoUninitialize();
}

}  // namespace
