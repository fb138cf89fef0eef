// A camera call as a host makes it: the camera chosen with a self-view
// window, the sender started, the H.264 at the host's callback decoded back
// into the camera's picture put through the same letterbox and resize, the
// self view in the window, the sent rate in the statistics, and nothing at
// the callback once the sender has stopped.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "device/capture/camera_capture.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/engine/sent_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/sim/processor_load.h"
#include "winport/sim/test_pattern.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

wchar_t kCameraName[] = L"Call Camera";
wchar_t kCameraPath[] = L"\\\\?\\sim#call#0";

// Picture n of the camera as the grabber delivers it (RGB24, rows bottom-up).
std::vector<BYTE> CameraFrame(int width, int height, int64_t n) {
    std::vector<BYTE> frame(size_t(width * 3 + width % 4) * height);
    winport::sim::DrawTestPattern(MEDIASUBTYPE_RGB24, width, height, n, frame.data(), frame.size());
    return frame;
}

void ORVANE_CALL TakeAudio(const void*, int) {}

using sent_video::UnitCount;

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms && !done(); waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class CameraCall : public ::testing::TestWithParam<GUID> {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        hostdb::SetSetting("//GUI/Zelvo720p", "1");
        winport::sim::World world;
        winport::sim::Camera camera;
        camera.friendlyName = kCameraName;
        camera.devicePath = kCameraPath;
        camera.capabilities.push_back({GetParam(), 640, 480, 333333, {333333}});
        world.cameras.push_back(camera);
        world.loudspeakers.push_back({L"Speakers (Sim Audio Device)", L"{5C1E2A10-7B3D-4E8F-9A61-2D4B8C0E1F02}"});
        winport::sim::SetWorld(world);
        sent_video::Reset();
    }
    void TearDown() override {
        winport::sim::ResetWorld();
        hostdb::ClearAllSettings();
        CoUninitialize();
    }
    ScopedWorkDir dir_;
};

TEST_P(CameraCall, TheCameraReachesTheHostAsH264AndTheSelfViewShowsIt) {
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    HWND selfView = winport::CreateHostWindow(320, 180);
    DeviceSource camera{0, kCameraName, kCameraPath};
    ASSERT_EQ(SetVideoDeviceSourceWithHWND(selfView, &camera), 0);
    EXPECT_DOUBLE_EQ(GetSelfViewRatio(), 16.0 / 9.0);

    AudioCodecParams audio{};
    audio.codec = 1;
    audio.bitRate = 64000;
    audio.onEncodedAudio = TakeAudio;
    VideoEncodeParams video = sent_video::SenderRecord(2000000);
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 1000, 0), 0);
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);

    // A receiver, so the statistics have a decoder to report beside the camera.
    HWND mainWindow = winport::CreateHostWindow(320, 180);
    SetRenderWindowParent(mainWindow);
    const int record = 0;
    ASSERT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&record)), 0);

    // The meter's three windows against what the host counted over the same
    // three seconds: 300 (30 frames a second, capped) on a quiet machine; a
    // loaded one, a sanitizer build, drops frames as a camera does, and the
    // figure must follow.
    ASSERT_TRUE(WaitFor([] { return UnitCount() >= 30; }, 20000)) << UnitCount() << " units";
    const size_t before = UnitCount();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double counted = double(UnitCount() - before) / seconds;
    MediaStatistics stats{};
    ASSERT_EQ(Orvane_getStatistics(&stats), 0);
    EXPECT_EQ(stats.sentWidth, 1280);
    EXPECT_EQ(stats.sentHeight, 720);
    RecordProperty("sent_tenths", std::to_string(stats.sentFps));
    EXPECT_LE(stats.sentFps, 300.0);
    EXPECT_NEAR(stats.sentFps / 10.0, std::min(counted, 30.0), 0.15 * counted + 1.0) << counted << " counted";

    // A unit the encoder finishes during the stop is the call's; once the
    // stop has returned, nothing more may come.
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    sent_video::g_stopped = true;
    const size_t sent = UnitCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent_video::g_unitsAfterStop.load(), 0);

    // Decode what the host received; the last picture is one of the camera's.
    H264DecoderCore decoder;
    EXPECT_GE(sent_video::DecodeAll(&decoder), int(sent) - 2);
    ASSERT_EQ(decoder.Picture().width, 1280);
    ASSERT_EQ(decoder.Picture().height, 720);
    const double psnr = sent_video::BestPsnr(decoder.Picture(), FrameSource::Camera, int64_t(sent) + 60,
                                             [](int64_t n) { return CameraFrame(640, 480, n); });
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 40.0);

    // The self view: 4:3 letterboxed into 16:9, the pattern inside, black beside.
    winport::WindowPixels shown = winport::ReadWindowPixels(selfView);
    ASSERT_EQ(shown.width, 320);
    EXPECT_EQ(shown.pixels[90 * 320 + 10] & 0xFFFFFF, 0u);
    EXPECT_EQ(shown.pixels[90 * 320 + 310] & 0xFFFFFF, 0u);
    int lit = 0;
    for (int x = 45; x < 275; x += 5) lit += (shown.pixels[20 * 320 + x] & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 30);

    Orvane_stopReceiverStream(0, 1);
    Orvane_uninit();
    StopDevCtl();
    EXPECT_EQ(GetSelfViewRatio(), 0.0);
    winport::DestroyHostWindow(selfView);
    winport::DestroyHostWindow(mainWindow);
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, CameraCall,
                         ::testing::Values(MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV, MEDIASUBTYPE_RGB24,
                                           MEDIASUBTYPE_MJPG),
                         [](const ::testing::TestParamInfo<GUID>& info) {
                             if (info.param == MEDIASUBTYPE_YUY2) return std::string("YUY2");
                             if (info.param == MEDIASUBTYPE_I420) return std::string("I420");
                             if (info.param == MEDIASUBTYPE_IYUV) return std::string("IYUV");
                             if (info.param == MEDIASUBTYPE_MJPG) return std::string("MJPG");
                             return std::string("RGB24");
                         });

// A camera pulled mid-call stops delivering and is marked by the host; the
// call then stops without asking the device to stop, and the engine closes
// cleanly.
TEST(CameraCallDisconnect, AMarkedCameraStopsCleanlyMidCall) {
    RegisterComponentClasses();
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    hostdb::ClearAllSettings();
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    winport::sim::World world = winport::sim::DefaultWorld();
    winport::sim::SetWorld(world);
    std::wstring path = world.cameras[0].devicePath;
    std::wstring name = world.cameras[0].friendlyName;
    DeviceSource camera{0, name.data(), path.data()};
    ASSERT_EQ(SetVideoDeviceSource(&camera), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.onEncodedAudio = TakeAudio;
    VideoEncodeParams video = sent_video::SenderRecord(1000000);
    ASSERT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);
    ASSERT_TRUE(WaitFor([] { return UnitCount() >= 5; }, 20000));
    // The camera goes away: it delivers nothing more, and the host marks it.
    ASSERT_TRUE(winport::sim::PullCamera(name));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t units = UnitCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(UnitCount(), units);
    Orvane_SetDisconnectCamera(1);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    Orvane_uninit();
    StopDevCtl();
    winport::sim::ResetWorld();
    CoUninitialize();
}

// The counters line the adaptation logs when its encoder closes: the frames
// that reached its decision and those it discarded for load.
struct AdaptationCounts {
    long frames = -1, discarded = -1;
};

AdaptationCounts LastCounters(const hostdb::LogCapture& log) {
    AdaptationCounts counts;
    const std::regex line("AllFrame ([0-9]+) Discarded ([0-9]+)");
    for (const std::string& text : log.Lines()) {
        std::smatch match;
        if (std::regex_search(text, match, line)) counts = {std::stol(match[1]), std::stol(match[2])};
    }
    return counts;
}

// The frame rate follows the processor load end to end: a 30 fps camera
// into a 30 fps call. Under a scripted load below the threshold nothing is
// discarded for load and every frame passed is sent; above it, frames are
// discarded, no more than one per 66 ms (the interval that keeps 15 of 30),
// and only those passed are sent. What the camera delivers is what this
// machine manages; the decisions are checked against it, not against a rate.
TEST(CameraCallAdaptation, TheSentRateComesDownUnderLoad) {
    RegisterComponentClasses();
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    hostdb::LogCapture log;
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "15");
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_CPUTH", "60");
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    winport::sim::World world = winport::sim::DefaultWorld();
    winport::sim::SetWorld(world);
    DeviceSource camera{0, world.cameras[0].friendlyName.data(), world.cameras[0].devicePath.data()};
    ASSERT_EQ(SetVideoDeviceSource(&camera), 0);
    AudioCodecParams audio{};
    audio.codec = 1;
    audio.onEncodedAudio = TakeAudio;
    struct Phase {
        AdaptationCounts counts;
        size_t sent = 0;
        double ms = 0;
        int cpu = -1;
    };
    auto callAt = [&](int load) {
        Phase phase;
        sent_video::Reset();
        log.Clear();
        winport::sim::SetProcessorLoad({load});
        VideoEncodeParams video = sent_video::SenderRecord(1000000);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Orvane_startSenderStream(&audio, &video, 256, 0), 0);
        WaitFor([] { return UnitCount() >= 30; }, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        int ticks = -1;
        EXPECT_EQ(Orvane_getCpuInfo(&phase.cpu, &ticks), 0);
        EXPECT_EQ(Orvane_stopSenderStream(0), 0);
        phase.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        phase.counts = LastCounters(log);
        phase.sent = UnitCount();
        return phase;
    };

    const Phase idle = callAt(20);
    const Phase loaded = callAt(95);
    winport::sim::ClearProcessorLoad();
    RecordProperty("idle_frames", std::to_string(idle.counts.frames));
    RecordProperty("loaded_frames", std::to_string(loaded.counts.frames));
    RecordProperty("loaded_discarded", std::to_string(loaded.counts.discarded));

    ASSERT_GT(idle.counts.frames, 0) << "the counters line when the encoder closed";
    EXPECT_EQ(idle.counts.discarded, 0);
    EXPECT_EQ(idle.sent, size_t(idle.counts.frames)) << "every frame passed is sent";
    EXPECT_LT(idle.cpu, 60);

    ASSERT_GT(loaded.counts.frames, 0);
    EXPECT_GT(loaded.cpu, 60);
    EXPECT_GT(loaded.counts.discarded, 0);
    EXPECT_LE(loaded.counts.discarded, long(loaded.ms / 66) + 1) << "one discard per 66 ms at most";
    EXPECT_LE(loaded.counts.discarded * 3, loaded.counts.frames * 2) << "frames are passed between discards";
    EXPECT_EQ(loaded.sent, size_t(loaded.counts.frames - loaded.counts.discarded)) << "what was passed is sent";

    Orvane_uninit();
    StopDevCtl();
    winport::sim::ResetWorld();
    hostdb::ClearAllSettings();
    CoUninitialize();
}

}  // namespace
