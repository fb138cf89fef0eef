// Received H.264 for the main and the sub stream, through the dual receiver
// start and the decode exports as a host calls them, shows in the host's two
// windows; the dual stop takes both decoders away.
#include <gtest/gtest.h>

#include "api/orvane.h"
#include "codec/codec_container.h"
#include "components/component_classes.h"
#include "device/render/audio_render.h"
#include "tests/codec/decoded_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/user.h"

namespace {

wchar_t kSpeakerName[] = L"Speakers (Sim Audio Device)";
// The exports take a plain int pointer, so each call casts the const away; nothing behind them may
// write through it, because writing to a const object is undefined.
const int kVideoRecord = 0;  // codec control only tests it for null
constexpr int kFrames = 30;

TEST(ReceiverVideo, MainAndSubRenderIntoTheirWindows) {
    RegisterComponentClasses();  // statically linked: no load hook ran
    winport::ManualClock clock;  // the decoders' frame-rate check reads it
    winport::SetClock(&clock);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ScopedWorkDir dir;
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    DeviceSource speaker{0, kSpeakerName, nullptr};
    ASSERT_EQ(SetSpeakersDeviceSource(&speaker), 0);

    // The two sizes differ so that the streams can be told apart: if the decoders or windows were
    // swapped, the statistics would report a main width of 320 instead of 640.
    const struct { int width, height; } main{640, 360}, sub{320, 180};
    HWND mainWindow = winport::CreateHostWindow(main.width, main.height);
    HWND subWindow = winport::CreateHostWindow(sub.width, sub.height);
    // The answers of these two calls are not checked: with no decoder open yet the main one
    // returns -1 although it keeps the window, as the second test shows.
    SetRenderWindowParent(mainWindow);
    SetRenderWindowParentSub(subWindow);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.bitRate = 64000;
    ASSERT_EQ(Orvane_startReceiverStreamDual(1, &audio, 1, const_cast<int*>(&kVideoRecord), 1,
                                             const_cast<int*>(&kVideoRecord)),
              0);

    std::vector<decoded_video::Unit> mainStream = decoded_video::EncodeStream(main.width, main.height, kFrames);
    std::vector<decoded_video::Unit> subStream = decoded_video::EncodeStream(sub.width, sub.height, kFrames);
    ASSERT_EQ(mainStream.size(), size_t(kFrames));
    ASSERT_EQ(subStream.size(), size_t(kFrames));
    // Each round moves the clock 40 ms and feeds one unit to each decoder, so both see 25 pictures
    // a second and the 30 rounds cover 1200 ms.
    for (int i = 0; i < kFrames; ++i) {
        clock.AdvanceMs(40);
        ASSERT_EQ(Orvane_decodeVideo(mainStream[i].data(), int(mainStream[i].size())), 0) << i;
        ASSERT_EQ(Orvane_decodeVideoSub(subStream[i].data(), int(subStream[i].size())), 0) << i;
    }
    // Coding is lossy, so the window is compared with the last source picture, index 29, by
    // signal-to-noise ratio in dB and not for equality. A window stuck on an older picture is held
    // against the wrong source.
    EXPECT_GT(h264test::Psnr(decoded_video::WindowLuma(mainWindow, 0, 0, main.width, main.height),
                             decoded_video::SourceLuma(main.width, main.height, kFrames - 1)),
              30.0);
    EXPECT_GT(h264test::Psnr(decoded_video::WindowLuma(subWindow, 0, 0, sub.width, sub.height),
                             decoded_video::SourceLuma(sub.width, sub.height, kFrames - 1)),
              30.0);
    MediaStatistics stats{};
    ASSERT_EQ(Orvane_getStatistics(&stats), 0);
    EXPECT_EQ(stats.mainWidth, main.width);
    EXPECT_EQ(stats.subWidth, sub.width);

    EXPECT_EQ(Orvane_stopReceiverStreamDual(1, 1, 1), 0);
    EXPECT_EQ(gp_H264DecoderControl, nullptr);
    EXPECT_EQ(gp_H264DecoderControlSub, nullptr);
    EXPECT_EQ(g_AudioRender, nullptr);
    // With the decoder gone, a unit that decoded well before is now answered with -2, so the code
    // tells of the absent decoder and not of bad data.
    EXPECT_EQ(Orvane_decodeVideo(mainStream[0].data(), int(mainStream[0].size())), -2);
    EXPECT_EQ(Orvane_decodeVideoSub(subStream[0].data(), int(subStream[0].size())), -2);

    Orvane_uninit();
    StopDevCtl();
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
    CoUninitialize();
    // The clock is a local of this test, so the global pointer to it has to be cleared before the
    // function returns.
    winport::SetClock(nullptr);
}

// The decoder draws into the window it finds when it opens: a receiver with
// video started before its window is given cannot open it.
TEST(ReceiverVideo, AReceiverWithVideoNeedsItsWindowFirst) {
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ScopedWorkDir dir;
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    EXPECT_EQ(SetRenderWindowParent(nullptr), -1) << "no decoder: nothing to hide";
    // This start and the one further down pass the same arguments; the window stored in between is
    // what turns -1 into 0. The failed start must also leave no decoder object behind.
    EXPECT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&kVideoRecord)), -1);
    EXPECT_EQ(gp_H264DecoderControl, nullptr);

    HWND window = winport::CreateHostWindow(320, 180);
    EXPECT_EQ(SetRenderWindowParent(window), -1) << "still no decoder, the window kept for the next";
    ASSERT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&kVideoRecord)), 0);
    EXPECT_NE(gp_H264DecoderControl, nullptr);
    // The same call now answers 0 because a decoder exists to take the window, where it answered
    // -1 twice before.
    EXPECT_EQ(SetRenderWindowParent(window), 0) << "the decoder has it, hidden";
    EXPECT_EQ(ShowRenderWindow(), 0);

    EXPECT_EQ(Orvane_stopReceiverStream(0, 1), 0);
    // The stored window outlives the receiver, so it is cleared before the window is destroyed;
    // otherwise a later decoder could open on a dead handle.
    SetRenderWindowParent(nullptr);
    Orvane_uninit();
    StopDevCtl();
    winport::DestroyHostWindow(window);
    CoUninitialize();
}

}  // namespace
