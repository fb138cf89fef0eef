// Camera selection through the exports: the camera object made by the first
// choice, a bad record, the still picture started only while an encoder
// takes its frames, the self-view window exports.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "device/capture/camera_capture.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/engine/sent_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_units{0};
int ORVANE_CALL CountUnit(const void*, int) {
    ++g_units;
    return 0;
}
void ORVANE_CALL IgnoreAudio(const void*, int) {}

class CameraSelection : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        g_units = 0;
        // The still picture: 240 x 240 mid grey.
        std::vector<char> picture(240 * 240 * 3, char(0x80));
        std::ofstream("cam_mute.raw", std::ios::binary).write(picture.data(), std::streamsize(picture.size()));
        world_ = winport::sim::DefaultWorld();
        path_ = world_.cameras[0].devicePath;
        name_ = world_.cameras[0].friendlyName;
    }
    void TearDown() override {
        Orvane_stopSenderStream(0);
        Orvane_uninit();
        StopDevCtl();
        winport::sim::ResetWorld();
        hostdb::ClearAllSettings();
        CoUninitialize();
    }

    static int StartSender() {
        AudioCodecParams audio{};
        audio.codec = 1;
        audio.onEncodedAudio = IgnoreAudio;
        VideoEncodeParams video = sent_video::SenderRecord(500000, CountUnit);
        return Orvane_startSenderStream(&audio, &video, 256, 0);
    }

    ScopedWorkDir dir_;
    hostdb::LogCapture log_;
    winport::sim::World world_;
    std::wstring path_, name_;
};

TEST_F(CameraSelection, TheFirstChoiceMakesTheCameraAndABadRecordIsRefused) {
    EXPECT_EQ(ResizeSelfViewWindow(), -10) << "no camera yet";
    EXPECT_EQ(GetSelfViewRatio(), 0.0);
    DeviceSource noId{0, name_.data(), nullptr};
    EXPECT_EQ(SetVideoDeviceSource(&noId), -1);
    EXPECT_NE(g_CameraCapture, nullptr) << "the object stays";
    EXPECT_EQ(log_.Count("[DevCtrl] CameraCapture create OK."), 1);
    DeviceSource noName{0, nullptr, path_.data()};
    EXPECT_EQ(SetVideoDeviceSource(&noName), -1);
    EXPECT_EQ(log_.Count("[DevCtrl] CameraCapture create OK."), 1) << "made once";
    EXPECT_EQ(ResizeSelfViewWindow(), 0) << "a camera without a window";
    EXPECT_DOUBLE_EQ(GetSelfViewRatio(), 16.0 / 9.0);

    wchar_t unknown[] = L"\\\\?\\no#such#camera";
    DeviceSource missing{0, name_.data(), unknown};
    EXPECT_EQ(SetVideoDeviceSource(&missing), int(0x80070490));
    EXPECT_TRUE(log_.Contains("[DevCtrl] CameraCapture[L.493] SetDeviceSource failed. (L.80070490)"));

    DeviceSource camera{0, name_.data(), path_.data()};
    EXPECT_EQ(SetVideoDeviceSource(&camera), 0);
    EXPECT_FALSE(g_CameraCapture->IsMuteSource());
    EXPECT_EQ(g_CameraCapture->Start(), E_FAIL) << "started for the self view already";
}

// A camera id is compared whole, at most the record's 256 characters of it:
// an id longer than 255 characters matches no camera whose path it begins
// with, and an unterminated buffer of 256 is not read past its end.
TEST_F(CameraSelection, AnIdLongerThanTheRecordMatchesNoCameraItBeginsWith) {
    const std::wstring prefix = L"\\\\?\\sim#";
    const std::wstring longest = prefix + std::wstring(255 - prefix.size(), L'7');
    ASSERT_EQ(longest.size(), 255u);
    world_.cameras[0].devicePath = longest;
    winport::sim::SetWorld(world_);
    struct Case {
        const char* name;
        std::wstring id;
        bool terminated;
        int result;
    };
    const Case cases[] = {
        {"the path itself", longest, true, 0},
        {"the path and one more character", longest + L"X", true, int(0x80070490)},
        {"256 characters, unterminated", longest + L"X", false, int(0x80070490)},
    };
    for (const Case& c : cases) {
        // A buffer of exactly the text, with or without its terminator.
        std::vector<wchar_t> id(c.id.begin(), c.id.end());
        if (c.terminated) id.push_back(L'\0');
        DeviceSource camera{0, name_.data(), id.data()};
        EXPECT_EQ(SetVideoDeviceSource(&camera), c.result) << c.name;
    }
}

TEST_F(CameraSelection, TheStillPictureRunsOnlyWhileAnEncoderTakesItsFrames) {
    EXPECT_EQ(SetVideoDeviceSource(nullptr), 0);
    ASSERT_NE(g_CameraCapture, nullptr);
    EXPECT_TRUE(g_CameraCapture->IsMuteSource());
    EXPECT_FALSE(log_.Contains("[DevCtrl] + Create SendMuteSource Thread.")) << "no encoder: not started";

    ASSERT_EQ(StartSender(), 0);
    for (int i = 0; i < 2000 && g_units < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_units.load(), 2) << "the still picture once a second";
    EXPECT_LE(g_units.load(), 8);
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1556] g_CameraCapture->Stop()(Mute) calling."));
    EXPECT_TRUE(g_CameraCapture->IsMuteSource()) << "paused, kept";
    const int units = g_units;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(g_units.load(), units);

    // Chosen during a call, the still picture starts at once.
    ASSERT_EQ(StartSender(), 0);
    EXPECT_EQ(SetVideoDeviceSource(nullptr), 0);
    for (int i = 0; i < 2000 && g_units == units; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(g_units.load(), units);
}

TEST_F(CameraSelection, TheSenderStopRestartsARealCameraForTheSelfView) {
    DeviceSource camera{0, name_.data(), path_.data()};
    ASSERT_EQ(SetVideoDeviceSource(&camera), 0);
    ASSERT_EQ(StartSender(), 0);
    for (int i = 0; i < 2000 && g_units < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_units.load(), 3);
    log_.Clear();
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1565] g_CameraCapture->Stop() calling."));
    EXPECT_TRUE(log_.Contains("Orvane_stopSenderStream[L.1588] g_CameraCapture->Start() calling."));
    EXPECT_EQ(g_CameraCapture->Start(), E_FAIL) << "running again";
}

// Lit pixels in the window: the camera's pattern has been drawn there.
bool ShowsPicture(HWND window) {
    winport::WindowPixels shown = winport::ReadWindowPixels(window);
    for (uint32_t pixel : shown.pixels)
        if (pixel & 0xFFFFFF) return true;
    return false;
}

bool WaitForPicture(HWND window) {
    for (int i = 0; i < 1000 && !ShowsPicture(window); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ShowsPicture(window);
}

// The host hands over a new self-view window and destroys the one before;
// whether the camera or the still picture runs at that moment, the camera's
// next graph draws into the new window and never touches the old one.
TEST_F(CameraSelection, ACameraGraphDrawsIntoTheSelfViewWindowGivenLast) {
    struct Case {
        const char* name;
        bool cameraFirst;     // the first window shows the camera, not the still picture
        bool cameraWithNext;  // the new window comes with the camera, not with the still picture
    } cases[] = {
        {"camera, then still picture with a new window, then camera", true, false},
        {"still picture, then camera with a new window", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSource camera{0, name_.data(), path_.data()};
        HWND first = winport::CreateHostWindow(160, 90);
        HWND next = winport::CreateHostWindow(160, 90);
        ASSERT_EQ(SetVideoDeviceSourceWithHWND(first, c.cameraFirst ? &camera : nullptr), 0);
        if (c.cameraFirst) {
            EXPECT_TRUE(WaitForPicture(first));
        }
        if (!c.cameraWithNext) {
            ASSERT_EQ(SetVideoDeviceSourceWithHWND(next, nullptr), 0);
            ASSERT_TRUE(g_CameraCapture->IsMuteSource());
        }
        winport::DestroyHostWindow(first);
        log_.Clear();
        ASSERT_EQ(c.cameraWithNext ? SetVideoDeviceSourceWithHWND(next, &camera) : SetVideoDeviceSource(&camera), 0);
        EXPECT_TRUE(WaitForPicture(next)) << "the new window shows the camera";
        EXPECT_FALSE(log_.Contains("GetClientRect error(ResizeVideoWindow)")) << "the gone window was used";
        EXPECT_EQ(ResizeSelfViewWindow(), 0);
        StopDevCtl();
        winport::DestroyHostWindow(next);
        ASSERT_EQ(StartDevCtl(1), 0);
    }
}

}  // namespace
