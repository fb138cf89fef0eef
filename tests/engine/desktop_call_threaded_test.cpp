// The desktop as the sent source, as a host switches to it: the H.264 at the
// host's callback decodes into the simulated screen letterboxed at 1280x720,
// and the statistics report the desktop before the camera.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "components/desktop/simulated_screen.h"
#include "engine/video_source.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/engine/sent_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/xvfb_server.h"
#include "winport/com.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

void ORVANE_CALL TakeAudio(const void*, int) {}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms && !done(); waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

std::vector<BYTE> ScreenFrame(int64_t n) {
    desktop::SimulatedScreen screen;
    const desktop::ScreenSize size = screen.Size();
    std::vector<BYTE> frame(desktop::PictureBytes(size));
    desktop::ScreenSize grabbed;
    screen.Grab(n, frame.data(), frame.size(), &grabbed);
    return frame;
}

TEST(DesktopCall, TheScreenReachesTheHostLetterboxedAndTheStatisticsReportIt) {
    RegisterComponentClasses();
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    hostdb::ClearAllSettings();
    unsetenv("DISPLAY");  // the simulated screen
    winport::SetDisplayMode(1366, 768);
    sent_video::Reset();
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    winport::sim::World world = winport::sim::DefaultWorld();
    std::wstring path = world.cameras[0].devicePath, name = world.cameras[0].friendlyName;
    DeviceSource camera{0, name.data(), path.data()};
    ASSERT_EQ(SetVideoDeviceSource(&camera), 0);

    // A receiver, so the statistics have a decoder; with the record filled
    // with a pattern, bytes the engine never writes keep it.
    HWND window = winport::CreateHostWindow(320, 180);
    SetRenderWindowParent(window);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.onEncodedAudio = TakeAudio;
    const int record = 0;
    ASSERT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&record)), 0);
    MediaStatistics stats;
    std::memset(&stats, 0x5A, sizeof stats);
    ASSERT_EQ(Orvane_getStatistics(&stats), 0);
    EXPECT_EQ(stats.sentWidth, 1280) << "the camera's target";
    EXPECT_EQ(stats.reserved8[0], 0x5A);

    ASSERT_EQ(ChangeVideoSourceEx(0), 0);
    VideoEncodeParams video = sent_video::SenderRecord(2000000);
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);  // a 768x432 call
    EXPECT_EQ(video.sourceKind, 2);
    ASSERT_TRUE(WaitFor([] { return sent_video::UnitCount() >= 20; }, 20000)) << sent_video::UnitCount();

    std::memset(&stats, 0x5A, sizeof stats);
    ASSERT_EQ(Orvane_getStatistics(&stats), 0);
    EXPECT_EQ(stats.sentWidth, 1280) << "the desktop before the camera";
    EXPECT_EQ(stats.sentHeight, 720);
    EXPECT_NEAR(stats.sentFps, 30.0, 0.01) << "the desktop's nominal rate, in frames per second";
    for (uint8_t b : stats.reserved8) EXPECT_EQ(b, 0x5A);

    // A unit the encoder finishes during the stop is the call's; once the
    // stop has returned, nothing more may come.
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    sent_video::g_stopped = true;
    const size_t sent = sent_video::UnitCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent_video::g_unitsAfterStop.load(), 0);
    H264DecoderCore decoder;
    EXPECT_GE(sent_video::DecodeAll(&decoder), int(sent) - 2);
    ASSERT_EQ(decoder.Picture().width, 1280);
    ASSERT_EQ(decoder.Picture().height, 720);
    const double psnr = sent_video::BestPsnr(decoder.Picture(), FrameSource::Desktop, int64_t(sent) + 300, ScreenFrame);
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 35.0);

    Orvane_stopReceiverStream(0, 1);
    Orvane_uninit();
    StopDevCtl();
    winport::DestroyHostWindow(window);
    winport::SetDisplayMode(1920, 1080);
    CoUninitialize();
}

// A picture with large areas of six colours and a ramp: a letterbox or
// colour fault shows in the whole of an area.
uint32_t KnownPicture(int x, int y) {
    static const uint32_t kColours[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xE0A070, 0x202020};
    if (y >= 768) return uint32_t(x * 255 / 1279) * 0x010101;
    return kColours[(y / 384) * 3 + x * 3 / 1280];
}

// The picture as the desktop source delivers it: B, G, R rows bottom-up.
std::vector<BYTE> KnownFrame(int64_t) {
    std::vector<BYTE> frame(size_t(1280) * 3 * 1024);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1280; ++x) {
            const uint32_t c = KnownPicture(x, y);
            BYTE* p = frame.data() + (size_t(1023 - y) * 1280 + x) * 3;
            p[0] = BYTE(c), p[1] = BYTE(c >> 8), p[2] = BYTE(c >> 16);
        }
    return frame;
}

// A real X server's screen, grabbed, sent and decoded, letterboxed: the
// 5:4 screen sits between black bars in the 16:9 picture.
TEST(DesktopCall, ARealXScreenReachesTheHostLetterboxed) {
    XvfbServer x("1280x1024x24");
    ORVANE_REQUIRE_RUNNING(x);
    ASSERT_TRUE(DrawOnRoot(x.Display(), 1280, 1024, KnownPicture));
    x.UseAsDisplay();
    RegisterComponentClasses();
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    hostdb::ClearAllSettings();
    sent_video::Reset();
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    ASSERT_EQ(ChangeVideoSourceEx(0), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.onEncodedAudio = TakeAudio;
    VideoEncodeParams video = sent_video::SenderRecord(2000000);
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);
    ASSERT_TRUE(WaitFor([] { return sent_video::UnitCount() >= 15; }, 20000)) << sent_video::UnitCount();
    DEVMODEW mode{};
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1280u) << "the grabbed screen's size";
    EXPECT_EQ(mode.dmPelsHeight, 1024u);
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);

    H264DecoderCore decoder;
    sent_video::DecodeAll(&decoder);
    ASSERT_EQ(decoder.Picture().width, 1280);
    ASSERT_EQ(decoder.Picture().height, 720);
    const double psnr = sent_video::BestPsnr(decoder.Picture(), FrameSource::Desktop, 0, KnownFrame);
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 35.0);
    // The bars: 1280x1024 letterboxed to 1280x720 is 900 wide, 190 on each side.
    const std::vector<uint8_t>& yuv = decoder.Picture().bytes;
    EXPECT_LE(yuv[360 * 1280 + 90], 20) << "left bar black (studio-range luma 16)";
    EXPECT_LE(yuv[360 * 1280 + 1190], 20) << "right bar black";

    Orvane_uninit();
    StopDevCtl();
    CoUninitialize();
    winport::SetDisplayMode(1920, 1080);
}

}  // namespace
